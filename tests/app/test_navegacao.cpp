// Navigator, route table and standard dialogs, on real widgets (offscreen).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "memory_secure_store.h"
#include "infra/async.h"
#include "infra/erro_app.h"
#include "routes/dialogs_route.h"
#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/widget_route.h"
#include "routes/widget_update_route.h"
#include "ui_helpers.h"
#include "views/cloud_norvale.h"
#include "widget/dialogo_sobreposto.h"
#include "widget/layout/layout_widget.h"

using namespace teste_ui;

namespace {

class Navegacao : public ::testing::Test {
 protected:
  void SetUp() override {
    // Screens that read the secure store read this one, never the session's keyring.
    SecureStore::definirPadrao(std::make_shared<MemorySecureStore>());
    // The accesses screen stays only while the state holds an access.
    app.abrir(estadoCom({umAcesso()}));
    nav = app.nav;
  }
  void TearDown() override {
    app.fechar();
    SecureStore::definirPadrao(nullptr);
  }
  QString tituloDoTopo() const {
    auto* frame = qobject_cast<LayoutWidget*>(nav->topo());
    return frame ? frame->titulo() : QStringLiteral("<sem moldura>");
  }
  Raiz app;
  Navigator* nav = nullptr;
};

TEST_F(Navegacao, TabelaDeRotasDaCadaNomeSuaTelaEOutrosNomesAbremAcessos) {
  struct Caso {
    QString nome;
    QString titulo;  // frame title, or "<sem moldura>"
  };
  const std::vector<Caso> casos = {
      {"/acessos", "Acessos"},
      {"/novo-acesso", "Novo acesso"},
      {"/suporte", "Suporte"},
      {"/diagnostico/disclaimer", "Diagnóstico"},
      {"/diagnostico", "Diagnóstico"},
      {"/diagnostico/finalizado", "Diagnóstico"},
      {"/senha", "PIN"},
      {"/senha/entrar", "<sem moldura>"},
      {"/senha/habilitar", "PIN"},
      {"/senha/atualizar", "PIN"},
      {"/senha/desabilitar", "PIN"},
      {"/splashscreen/fechando", "<sem moldura>"},
      // Exact, case-sensitive matching; anything else is the accesses screen.
      {"/Acessos", "Acessos"},
      {"/SUPORTE", "Acessos"},
      {"/senha/", "Acessos"},
      {"", "Acessos"},
      {"/diagnostico/finalizado/x", "Acessos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome.toStdString());
    nav->pushNamed(c.nome);
    EXPECT_EQ(tituloDoTopo(), c.titulo);
    EXPECT_EQ(NavigationRoute::nomeDaRota(nav->topo()), c.nome);
  }
  EXPECT_EQ(WidgetRoute::nomes().size(), 12);
}

TEST_F(Navegacao, ArgumentosDoResultadoDoDiagnostico) {
  // An empty map gives the defaults.
  const auto vazio = WidgetRoute::argumentosFinalizado({});
  EXPECT_EQ(vazio.title, QString());
  EXPECT_EQ(vazio.text, QString());
  EXPECT_FALSE(vazio.error);
  const auto cheio = WidgetRoute::argumentosFinalizado(
      {{"title", QStringLiteral("Enviado")}, {"text", QStringLiteral("ok")}, {"error", true}});
  EXPECT_EQ(cheio.title, "Enviado");
  EXPECT_EQ(cheio.text, "ok");
  EXPECT_TRUE(cheio.error);

  // A value of the wrong type fails the page, and the navigator keeps its stack.
  EXPECT_THROW(WidgetRoute::argumentosFinalizado({{"title", 3}}), ErroApp);
  EXPECT_THROW(WidgetRoute::argumentosFinalizado({{"error", QStringLiteral("true")}}), ErroApp);
  const QStringList antes = nav->nomes();
  auto r = acompanhar(nav->pushNamed("/diagnostico/finalizado", {{"text", QVariantList{1}}}));
  EXPECT_EQ(nav->nomes(), antes);
  ASSERT_TRUE(esperarAte([&] { return r->terminou; }));
  EXPECT_FALSE(r->valor.isValid());

  // "/diagnostico" with no arguments: no chosen access.
  nav->pushNamed("/diagnostico");
  EXPECT_FALSE(WidgetRoute::argumentoAcesso({}).isValid());
  EXPECT_EQ(nav->nomes().last(), "/diagnostico");
}

TEST_F(Navegacao, PushReplacementRemoveAllEPopComResultado) {
  nav->pushNamedAndRemoveAll("/acessos");
  ASSERT_EQ(nav->nomes(), QStringList{"/acessos"});
  QWidget* acessos = nav->topo();

  auto suporte = acompanhar(nav->pushNamed("/suporte"));
  EXPECT_EQ(nav->nomes(), (QStringList{"/acessos", "/suporte"}));
  // Only the top page shows; the one below stays alive.
  EXPECT_FALSE(acessos->isVisible());
  EXPECT_TRUE(nav->topo()->isVisible());

  // pop hands its result to whoever awaits the route, after the call.
  EXPECT_TRUE(nav->pop(42));
  EXPECT_FALSE(suporte->terminou);
  ASSERT_TRUE(esperarAte([&] { return suporte->terminou; }));
  EXPECT_EQ(suporte->valor.toInt(), 42);
  EXPECT_TRUE(acessos->isVisible());
  // The last route is never popped.
  EXPECT_FALSE(nav->pop());
  EXPECT_EQ(nav->count(), 1);

  // Replacement: the old top completes with the given result.
  auto senha = acompanhar(nav->pushNamed("/senha"));
  nav->pushReplacementNamed("/senha/habilitar", {}, QStringLiteral("trocada"));
  EXPECT_EQ(nav->nomes(), (QStringList{"/acessos", "/senha/habilitar"}));
  ASSERT_TRUE(esperarAte([&] { return senha->terminou; }));
  EXPECT_EQ(senha->valor.toString(), "trocada");

  // Remove-all: every other route completes with no value and is deleted.
  auto dialogo = acompanhar(nav->pushDialog(new QLabel("x"), false));
  QPointer<QWidget> baixo(acessos);
  nav->pushNamedAndRemoveAll("/splashscreen/fechando");
  EXPECT_EQ(nav->nomes(), QStringList{"/splashscreen/fechando"});
  ASSERT_TRUE(esperarAte([&] { return dialogo->terminou; }));
  EXPECT_FALSE(dialogo->valor.isValid());
  drenar();
  EXPECT_TRUE(baixo.isNull());
}

TEST_F(Navegacao, ContextoDoNavegadorNaoFicaPendurado) {
  EXPECT_EQ(NavigationRoute::context(), nav);
  EXPECT_EQ(Navigator::of(nullptr), nav);
  nav->pushNamed("/acessos");
  QWidget* pagina = nav->topo();
  EXPECT_EQ(Navigator::of(pagina), nav);
  nav->pushNamedAndRemoveAll("/suporte");
  drenar();
  // The context is the navigator, still valid after its pages went.
  EXPECT_EQ(NavigationRoute::context(), nav);
  auto pendente = acompanhar(nav->pushNamed("/senha"));
  app.raiz.reset();
  EXPECT_EQ(NavigationRoute::context(), nullptr);
  EXPECT_EQ(Navigator::of(nullptr), nullptr);
  // A route that goes with its navigator still completes: nobody waits forever.
  ASSERT_TRUE(esperarAte([&] { return pendente->terminou; }));
}

QPushButton* botaoOk(QWidget* dialogo) {
  for (auto* b : dialogo->findChildren<QPushButton*>()) {
    if (b->text() == QLatin1String("OK")) return b;
  }
  return nullptr;
}

QStringList textos(QWidget* w) {
  QStringList r;
  for (auto* l : w->findChildren<QLabel*>()) r << l->text();
  return r;
}

TEST_F(Navegacao, DialogoPadraoVoltaNaHoraEFechaNoOk) {
  nav->pushNamed("/senha");
  QWidget* tela = nav->topo();
  DialogsRoute::defaultDialog(tela, QStringLiteral("PIN habilitado com sucesso!"));
  // Returned at once with the dialog still open, over the screen that stays visible.
  auto* dialogo = qobject_cast<DialogoSobreposto*>(nav->topo());
  ASSERT_NE(dialogo, nullptr);
  EXPECT_TRUE(tela->isVisible());
  EXPECT_EQ(textos(dialogo), QStringList{"PIN habilitado com sucesso!"});

  // A tap outside the card does not close it.
  QTest::mouseClick(dialogo, Qt::LeftButton, {}, QPoint(3, 3));
  drenar();
  EXPECT_EQ(nav->topo(), dialogo);

  QPushButton* ok = botaoOk(dialogo);
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(nav->topo(), tela);
  EXPECT_EQ(nav->nomes().last(), "/senha");
}

TEST_F(Navegacao, DialogoComCallbackRodaOCallbackDepoisDoOk) {
  nav->pushNamed("/diagnostico");
  int chamadas = 0;
  bool dialogoAbertoNoCallback = true;
  bool terminou = false;
  // The closure must outlive its coroutine, so it is a named local.
  auto corpo = [&]() -> QCoro::Task<void> {
    co_await DialogsRoute::defaultCallbackDialog(nav, [&]() -> QCoro::Task<void> {
      ++chamadas;
      dialogoAbertoNoCallback = qobject_cast<DialogoSobreposto*>(nav->topo()) != nullptr;
      co_return;
    });
    terminou = true;
  };
  auto tarefa = corpo();
  auto* dialogo = qobject_cast<DialogoSobreposto*>(nav->topo());
  ASSERT_NE(dialogo, nullptr);
  EXPECT_EQ(textos(dialogo), (QStringList{"Atenção", "Não é possível iniciar os testes,\nfaremos as verificações novamente."}));
  drenar();
  EXPECT_FALSE(terminou);
  EXPECT_EQ(chamadas, 0);

  QPushButton* ok = botaoOk(dialogo);
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  // A second press on the closing dialog must not run the callback again.
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return terminou; }));
  EXPECT_EQ(chamadas, 1);
  EXPECT_FALSE(dialogoAbertoNoCallback);
  EXPECT_EQ(nav->nomes().last(), "/diagnostico");
}

TEST_F(Navegacao, DialogoDeErroDeValidacaoUsaOConteudoDefinido) {
  // No content yet: the call fails instead of showing an empty dialog.
  DialogsRoute::definirConteudoErroValidar({});
  EXPECT_THROW(aguardar(DialogsRoute::erroValidarAccessoDialog(nav, {}, "m")), ErroApp);
  EXPECT_EQ(nav->count(), 1);

  bool resposta = false;
  DialogsRoute::definirConteudoErroValidar([&](DialogsRoute::CallbackErroValidar cb, const QString& msg) {
    auto* b = new QPushButton(msg);
    QObject::connect(b, &QPushButton::clicked, b, [b, cb] {
      DialogsRoute::fechar(b);
      Async::iniciar(cb(true));
    });
    return b;
  });
  bool terminou = false;
  auto corpo = [&]() -> QCoro::Task<void> {
    co_await DialogsRoute::erroValidarAccessoDialog(
        nav, [&](bool v) -> QCoro::Task<void> { resposta = v; co_return; }, "Tempo execução excedido");
    terminou = true;
  };
  auto tarefa = corpo();
  auto* dialogo = qobject_cast<DialogoSobreposto*>(nav->topo());
  ASSERT_NE(dialogo, nullptr);
  auto* b = dialogo->findChild<QPushButton*>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text(), "Tempo execução excedido");
  QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return terminou; }));
  EXPECT_TRUE(resposta);
  DialogsRoute::definirConteudoErroValidar({});
}

TEST_F(Navegacao, OTecladoNaoAlcancaATelaSobODialogo) {
  auto* pagina = new QWidget;
  auto* campo = new QLineEdit(pagina);
  nav->push(pagina, QStringLiteral("/teste"));
  QApplication::setActiveWindow(app.raiz.get());
  campo->setFocus();
  ASSERT_TRUE(esperarAte([&] { return campo->hasFocus(); }));
  nav->pushDialog(new QLabel("modal"), false);
  EXPECT_FALSE(campo->hasFocus());
  campo->setFocus();
  EXPECT_FALSE(campo->hasFocus());
  EXPECT_EQ(nav->rotaDe(QApplication::focusWidget()), nav->topo());
  // Once the dialog is gone the screen takes the keyboard again.
  nav->pop();
  campo->setFocus();
  EXPECT_TRUE(campo->hasFocus());
}

TEST_F(Navegacao, DialogoDispensavelFechaAoTocarFora) {
  auto r = acompanhar(nav->pushDialog(new QLabel("dispensável"), true));
  auto* dialogo = qobject_cast<DialogoSobreposto*>(nav->topo());
  ASSERT_NE(dialogo, nullptr);
  // A press on the card itself keeps it.
  QTest::mouseClick(dialogo, Qt::LeftButton, {}, dialogo->cartao()->geometry().center());
  EXPECT_EQ(nav->topo(), dialogo);
  QTest::mouseClick(dialogo, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_TRUE(esperarAte([&] { return r->terminou; }));
  EXPECT_NE(nav->topo(), dialogo);
}

}  // namespace
