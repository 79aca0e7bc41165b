// The screens by keyboard alone, on real widgets (offscreen): where the focus starts on each
// screen and after each page change, the Tab order against the reading order, Return and
// Escape, every dialog as a screen reader meets it, with the fake web service and an in-memory
// secure store.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "memory_secure_store.h"
#include "service_test.h"
#include "telas_helpers.h"
#include "infra/async.h"
#include "infra/registro_log.h"
#include "infra/traducao_qt.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/excluir_acesso_dialog.h"
#include "views/acessos/novo_acesso_view.h"
#include "views/diagnostico/dados_diagnostico_view.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/dialogs/atualizando_acessos_dialog.h"
#include "views/dialogs/erro_validar_acesso_widget.h"
#include "views/senha/formulario_pin.h"
#include "views/senha/modal_senha_widget.h"
#include "views/senha/senha_dialogs.h"
#include "views/senha/senha_entrar_view.h"
#include "views/suporte/lista_acessos_remotos_widget.h"
#include "views/suporte/modal_acesso_avancado_widget.h"
#include "views/suporte/suporte_view.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/layout/layout_widget.h"
#include "widget/teclado.h"

using namespace teste_ui;

// Failures show the texts.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// What a screen reader calls the control: its accessible name, or the label of its text field.
QString nomeDe(QWidget* w) {
  if (w == nullptr) return QStringLiteral("(nada)");
  if (qobject_cast<QLineEdit*>(w) != nullptr) {
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
      if (auto* c = qobject_cast<CampoTextoWidget*>(p)) return QStringLiteral("campo ") + c->rotulo()->text();
  }
  QString nome;
  if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w)) nome = i->text(QAccessible::Name);
  if (nome.isEmpty()) nome = w->accessibleName();
  if (nome.isEmpty()) return QStringLiteral("<%1 sem nome>").arg(QString::fromLatin1(w->metaObject()->className()));
  return nome;
}

QWidget* foco() { return QApplication::focusWidget(); }
QString nomeDoFoco() { return nomeDe(foco()); }

void tecla(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QWidget* alvo = foco();
  if (alvo == nullptr) alvo = QApplication::activeWindow();
  ASSERT_NE(alvo, nullptr);
  QTest::keyClick(alvo, k, m);
  drenar();
}

// The Tab stops from the focused control round to it again (at most 40).
QStringList voltaDeTab() {
  QStringList nomes;
  QWidget* inicio = foco();
  nomes << nomeDe(inicio);
  for (int i = 0; i < 40; ++i) {
    tecla(Qt::Key_Tab);
    if (foco() == inicio) return nomes;
    nomes << nomeDoFoco();
  }
  nomes << QStringLiteral("(não voltou ao início)");
  return nomes;
}

// The round turned to start at `primeiro`, as a screen is read.
QStringList aPartirDe(QStringList volta, const QString& primeiro) {
  const qsizetype i = volta.indexOf(primeiro);
  if (i <= 0) return volta;
  return volta.mid(i) + volta.mid(0, i);
}

const QStringList kMoldura = {QStringLiteral("Acessos"),           QStringLiteral("Suporte"),
                              QStringLiteral("Diagnóstico"),       QStringLiteral("PIN"),
                              QStringLiteral("ATUALIZAR ACESSOS"), QStringLiteral("Minimizar"),
                              QStringLiteral("Fechar")};

class TesteTeclado : public fake::ServiceTest {
 public:
  void SetUp() override {
    SecureStore::definirPadrao(store);
    fake::ScriptedAnswer precisa;
    precisa.body = R"({"sucesso":true})";
    servico.script("POST", "Servidor/VerificaNecessidadePalavraChave", precisa);
  }
  void TearDown() override {
    app.fechar();
    SecureStore::definirPadrao(nullptr);
  }
  // `dados` changes what the state's next reload gives.
  void abrir(QList<Acesso> acessos = {}, std::shared_ptr<ConexaoCloudUpdate>* dados = nullptr) {
    estado = estadoCom(std::move(acessos), dados);
    app.abrir(estado);
    nav = app.nav;
    QApplication::setActiveWindow(app.raiz.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.raiz.get()));
  }
  void rota(const QString& nome) {
    nav->pushNamedAndRemoveAll(nome);
    drenar();
  }
  // The new-access wizard with a registration that answers `resultado`.
  StepByStepWizardWidget* wizard(std::optional<int> resultado = 0) {
    auto* v = new NovoAcessoView([resultado](QWidget*, QList<std::shared_ptr<Field>>) -> QCoro::Task<std::optional<int>> {
      co_return resultado;
    });
    nav->push(new LayoutWidget(v, QStringLiteral("Novo acesso")), QStringLiteral("/novo-acesso"));
    drenar();
    return v->wizard();
  }
  ExcluirAcessoDialog* dialogoExcluir() {
    return nav->topo() != nullptr ? nav->topo()->findChild<ExcluirAcessoDialog*>() : nullptr;
  }
  void digitar(const QString& texto) {
    QTest::keyClicks(foco(), texto);
    drenar();
  }

  Raiz app;
  Navigator* nav = nullptr;
  WidgetUpdateRoute* estado = nullptr;
  std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
};

struct CasoOrdem {
  const char* tela;
  std::function<void(TesteTeclado*)> abrir;
  QString inicio;       // the control focused when the screen opens
  QStringList leitura;  // every Tab stop, in reading order
};

class TecladoOrdem : public TesteTeclado {
 public:
  void verificar(const CasoOrdem& c) {
    SCOPED_TRACE(c.tela);
    c.abrir(this);
    EXPECT_EQ(nomeDoFoco(), c.inicio);
    QStringList leitura = c.leitura;
    // The support screen shows this computer's masked identifier.
    if (auto* s = naPagina<SuporteView>(nav)) leitura.replaceInStrings(QStringLiteral("(identificador)"), s->validadorMascarado());
    const QStringList volta = voltaDeTab();
    EXPECT_EQ(aPartirDe(volta, leitura.value(0)), leitura);
    // Shift+Tab goes the other way.
    if (foco() != nullptr && volta.size() > 1) {
      tecla(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(nomeDoFoco(), volta.last());
    }
  }
};

TEST_F(TecladoOrdem, CadaTelaComecaNoPrimeiroCampoESegueALeitura) {
  abrir({acessoDe("10", "ana"), acessoDe("20", "Bruno Silva")});
  auto comMoldura = [](QStringList conteudo) { return conteudo + kMoldura; };
  const QString doc = QStringLiteral("campo Documento");
  const QString ana = QStringLiteral("ana - Empresa 10");
  const QString analista = QStringLiteral("Clique para selecionar o analista");
  const std::vector<CasoOrdem> casos = {
      {"boas-vindas do cadastro", [](TesteTeclado* t) { t->wizard(); }, "Iniciar", comMoldura({"Iniciar"})},
      {"etapa Documento",
       [](TesteTeclado* t) {
         t->wizard();
         tecla(Qt::Key_Return);
       },
       doc, comMoldura({doc, "Voltar", "Avançar"})},
      {"revisão",
       [](TesteTeclado* t) {
         t->wizard()->mostrarEtapa(4);
         drenar();
       },
       "Avançar",
       comMoldura({doc, "campo Token", "campo Nome do usuário", "Voltar", "Avançar"})},
      {"acessos", [](TesteTeclado* t) { t->rota(QStringLiteral("/acessos")); }, ana,
       comMoldura({ana, "Trocar acesso", "Adicionar acesso", "Excluir acesso"})},
      {"PIN: habilitar", [](TesteTeclado* t) { t->rota(QStringLiteral("/senha/habilitar")); }, "campo PIN",
       comMoldura({"campo PIN", "Mostrar PIN", "campo Confirmar PIN", "Mostrar Confirmar PIN", "Confirmar"})},
      {"PIN na entrada", [](TesteTeclado* t) { t->rota(QStringLiteral("/senha/entrar")); }, "campo PIN",
       {"campo PIN", "Mostrar PIN", "Confirmar", "Minimizar", "Fechar"}},
      {"aviso do diagnóstico", [](TesteTeclado* t) { t->rota(QStringLiteral("/diagnostico/disclaimer")); }, ana,
       comMoldura({ana, "Trocar acesso", "Eu concordo"})},
      {"suporte",
       [analista](TesteTeclado* t) {
         t->rota(QStringLiteral("/suporte"));
         // The analysts come from the service; the focus goes to their list when it is there.
         esperarAte([&] { return nomeDoFoco() == analista; }, 8000);
       },
       analista,
       comMoldura({analista, "Baixar", "Copiar E-mail", "Clique aqui para iniciar o suporte pelo email",
                   "Copiar WhatsApp", "Clique aqui para iniciar o suporte pelo WhatsApp", "Copiar Telefone",
                   "Clique aqui para iniciar o suporte pelo telefone", "(identificador)"})},
      {"acessos atualizados",
       [](TesteTeclado* t) {
         t->rota(QStringLiteral("/acessos"));
         acessosAtualizadosDialog(t->nav->topo());
         drenar();
       },
       "Confirmar", {"Confirmar"}},
  };
  for (const auto& c : casos) verificar(c);
}

// The wizard by Return alone: each step's checks and messages as its main button gives them,
// the focus on the new step's field or main button after each change, never on the sidebar.
TEST_F(TesteTeclado, CadastroSoComReturnEFocoEmCadaEtapa) {
  abrir();
  StepByStepWizardWidget* w = wizard(0);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Iniciar"));
  tecla(Qt::Key_Return);
  ASSERT_EQ(w->currentStep(), 1);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("campo Documento"));
  struct Etapa {
    const char* campo;
    const char* erroVazio;
    const char* texto;
  };
  const Etapa etapas[] = {{"campo Documento", "Documento é obrigatório.", "12345678000195"},
                          {"campo Token", "Token é obrigatório.", "tok-123"},
                          {"campo Nome do usuário", "Nome do usuário é obrigatório.", "Ana Souza"}};
  for (int i = 0; i < 3; ++i) {
    const Etapa& e = etapas[i];
    SCOPED_TRACE(e.campo);
    ASSERT_EQ(nomeDoFoco(), QString::fromUtf8(e.campo));
    // Empty: the same error as the button, and the step stays.
    tecla(i == 1 ? Qt::Key_Enter : Qt::Key_Return, i == 1 ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(w->currentStep(), i + 1);
    ASSERT_EQ(w->campos().size(), 1);
    EXPECT_EQ(w->campos().first()->erro().value_or(QString()), QString::fromUtf8(e.erroVazio));
    digitar(QString::fromUtf8(e.texto));
    tecla(i == 1 ? Qt::Key_Enter : Qt::Key_Return, i == 1 ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(w->currentStep(), i + 2);
  }
  // The review: its main button focused; its fields read-only, reachable and readable.
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Avançar"));
  ASSERT_EQ(w->campos().size(), 3);
  for (CampoTextoWidget* c : w->campos()) {
    EXPECT_TRUE(c->lineEdit()->isEnabled());
    EXPECT_TRUE(c->lineEdit()->isReadOnly());
  }
  tecla(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Voltar"));
  tecla(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("campo Nome do usuário"));
  EXPECT_EQ(qobject_cast<QLineEdit*>(foco())->text(), QStringLiteral("Ana Souza"));
  digitar(QStringLiteral("x"));
  EXPECT_EQ(w->campos().at(2)->controller()->text(), QStringLiteral("Ana Souza"));
  // Return in a review field registers, as Avançar does.
  tecla(Qt::Key_Return);
  ASSERT_TRUE(esperarAte([&] { return w->steps().value(w->currentStep()).isFinal; }));
  drenar();
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Ir para o acesso"));
}

// Leaving the wizard through the sidebar does not lose what was typed: the wizard opened again
// starts with it.
TEST_F(TesteTeclado, SairPelaBarraLateralGuardaODigitado) {
  abrir();
  rota(QStringLiteral("/novo-acesso"));
  tecla(Qt::Key_Return);
  digitar(QStringLiteral("12345678000195"));
  tecla(Qt::Key_Return);
  digitar(QStringLiteral("tok-123"));
  // Tab by Tab to the sidebar's "Acessos", pressed by Space.
  for (int i = 0; i < 10 && nomeDoFoco() != QStringLiteral("Acessos"); ++i) tecla(Qt::Key_Tab);
  ASSERT_EQ(nomeDoFoco(), QStringLiteral("Acessos"));
  tecla(Qt::Key_Space);
  ASSERT_TRUE(esperarAte([&] { return naPagina<NovoAcessoView>(nav) != nullptr && nav->count() > 1; }));
  auto* nova = naPagina<NovoAcessoView>(nav);
  EXPECT_EQ(nova->wizard()->currentStep(), 0);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Iniciar"));
  tecla(Qt::Key_Return);
  ASSERT_EQ(nova->wizard()->campos().size(), 1);
  EXPECT_EQ(nova->wizard()->campos().first()->controller()->text(), QStringLiteral("12.345.678/0001-95"));
  tecla(Qt::Key_Return);
  EXPECT_EQ(nova->wizard()->campos().first()->controller()->text(), QStringLiteral("tok-123"));
}

// Dialogs: the focus on the first field, else the button; Return presses, Escape cancels, and
// the focus goes back to the control that opened the dialog.
TEST_F(TesteTeclado, DialogosPorTeclado) {
  abrir({acessoDe("10", "ana"), acessoDe("20", "Bruno Silva")});
  rota(QStringLiteral("/acessos"));
  for (int i = 0; i < 10 && nomeDoFoco() != QStringLiteral("Excluir acesso"); ++i) tecla(Qt::Key_Tab);
  ASSERT_EQ(nomeDoFoco(), QStringLiteral("Excluir acesso"));
  tecla(Qt::Key_Return);
  ExcluirAcessoDialog* d = dialogoExcluir();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("campo Acesso"));
  ASSERT_TRUE(esperarAte([&] { return !d->carregando(); }, 5000));
  // Return in the field checks as Confirmar does.
  digitar(QStringLiteral("bob"));
  tecla(Qt::Key_Return);
  EXPECT_EQ(d->findChildren<CampoTextoWidget*>().first()->erro().value_or(QString()),
            QStringLiteral("Acesso digitado incorretamente"));
  EXPECT_EQ(dialogoExcluir(), d);
  tecla(Qt::Key_Escape);
  EXPECT_EQ(dialogoExcluir(), nullptr);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Excluir acesso"));

  // A message dialog: its one button focused; Escape and Return both close it.
  for (Qt::Key k : {Qt::Key_Escape, Qt::Key_Return}) {
    acessosAtualizadosDialog(nav->topo());
    drenar();
    ASSERT_TRUE(nav->topo()->findChild<AcessoAtualizadosDialog*>() != nullptr);
    EXPECT_EQ(nomeDoFoco(), QStringLiteral("Confirmar"));
    tecla(k);
    EXPECT_EQ(nav->topo()->findChild<AcessoAtualizadosDialog*>(), nullptr) << k;
    EXPECT_EQ(nomeDoFoco(), QStringLiteral("Excluir acesso"));
  }
}

// The PIN form by Return, its success message closed by Escape; the start-up PIN by Return.
TEST_F(TesteTeclado, PinPorReturn) {
  abrir({acessoDe("10", "ana")});
  rota(QStringLiteral("/senha/habilitar"));
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("campo PIN"));
  tecla(Qt::Key_Return);
  EXPECT_EQ(store->valores.value(QString::fromUtf8(SecureStore::kPassword)), QString());
  digitar(QStringLiteral("123456"));
  tecla(Qt::Key_Tab);
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Mostrar PIN"));
  tecla(Qt::Key_Space);
  EXPECT_EQ(naPagina<FormularioPin>(nav)->findChildren<QLineEdit*>().first()->echoMode(), QLineEdit::Normal);
  tecla(Qt::Key_Tab);
  digitar(QStringLiteral("123456"));
  tecla(Qt::Key_Return);
  ASSERT_TRUE(esperarDialogo(nav, QStringLiteral("PIN habilitado com sucesso")));
  drenar();
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("Confirmar"));
  EXPECT_EQ(store->valores.value(QString::fromUtf8(SecureStore::kPassword)), QStringLiteral("123456"));
  tecla(Qt::Key_Escape);
  ASSERT_TRUE(esperarAte([&] { return dialogoNoTopo(nav) == nullptr; }));
  EXPECT_TRUE(nav->nomes().endsWith(QStringLiteral("/senha")));

  rota(QStringLiteral("/senha/entrar"));
  EXPECT_EQ(nomeDoFoco(), QStringLiteral("campo PIN"));
  digitar(QStringLiteral("123456"));
  tecla(Qt::Key_Return);
  EXPECT_TRUE(esperarAte([&] { return nav->nomes().endsWith(QStringLiteral("/acessos")); }));
}

// "Fechar" of the title bar, reached by Tab and pressed by Return, opens the closing screen.
TEST_F(TesteTeclado, FecharPeloTeclado) {
  abrir({acessoDe("10", "ana")});
  rota(QStringLiteral("/suporte"));
  for (int i = 0; i < 30 && nomeDoFoco() != QStringLiteral("Fechar"); ++i) tecla(Qt::Key_Tab);
  ASSERT_EQ(nomeDoFoco(), QStringLiteral("Fechar"));
  tecla(Qt::Key_Return);
  EXPECT_EQ(nav->nomes(), QStringList{QStringLiteral("/splashscreen/fechando")});
}

// Fields that come after their screen opened (the analysts the service sends, the accesses of
// a reload) take the focus only from a user who has not touched the keys: keys sent before they
// come leave the focus where they put it, even when it is back on the control the screen opened on.
struct CasoFocoTardio {
  const char* teclas_;
  std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> teclas;  // before the fields come
  QString depois;  // focus once they came; empty: where the keys left it
};

const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> kIdaEVolta = {{Qt::Key_Tab, Qt::NoModifier},
                                                                            {Qt::Key_Backtab, Qt::ShiftModifier}};

// Each screen with the same keys: none, Tab and back (the focus on the opening control again),
// a key that moves nothing, Tab.
std::vector<CasoFocoTardio> casosFocoTardio(const QString& primeiroCampo) {
  return {{"sem teclas", {}, primeiroCampo},
          {"Tab e Shift+Tab", kIdaEVolta, {}},
          {"Down", {{Qt::Key_Down, Qt::NoModifier}}, {}},
          {"Tab", {{Qt::Key_Tab, Qt::NoModifier}}, {}}};
}

class FocoTardio : public TesteTeclado {
 public:
  void TearDown() override {
    soltar();
    TesteTeclado::TearDown();
  }
  // Opens a screen afresh with `abrirTela`, sends the case's keys, lets the late fields come with
  // `chegar`, and checks the focus.
  void verificar(const CasoFocoTardio& c, const std::function<void()>& abrirTela, const std::function<void()>& chegar) {
    SCOPED_TRACE(c.teclas_);
    app.fechar();
    abrirTela();
    if (HasFatalFailure()) return;
    for (const auto& [k, m] : c.teclas) tecla(k, m);
    const QString deixado = nomeDoFoco();
    chegar();
    drenar();
    EXPECT_EQ(nomeDoFoco(), c.depois.isEmpty() ? deixado : c.depois);
  }
  // The support screen with the service's analysts held back until soltar() (at most 20 s).
  void suporteSemAnalistas() {
    soltar();
    _portao = std::make_shared<std::promise<void>>();
    _solto = false;
    servico.clearRequests();
    servico.respondWith([f = _portao->get_future().share()](const fake::RecordedRequest& q) -> std::optional<fake::ScriptedAnswer> {
      if (q.path.find("ListaAcessoRemoto") != std::string::npos) f.wait_for(std::chrono::seconds(20));
      return std::nullopt;
    });
    abrir({acessoDe("10", "ana")});
    rota(QStringLiteral("/suporte"));
    ASSERT_TRUE(esperarAte([&] { return !servico.requestsTo("Publico/ListaAcessoRemoto").empty(); }, 8000));
  }
  void soltar() {
    if (_portao && !_solto) _portao->set_value();
    _solto = true;
  }

 private:
  std::shared_ptr<std::promise<void>> _portao;
  bool _solto = true;
};

TEST_F(FocoTardio, AnalistasQueChegamDepoisDasTeclas) {
  for (const auto& c : casosFocoTardio(QStringLiteral("Clique para selecionar o analista"))) {
    verificar(c, [&] { suporteSemAnalistas(); },
              [&] {
                soltar();
                EXPECT_TRUE(esperarAte([&] { return naPagina<SuporteView>(nav)->findChild<DropdownPesquisaWidget*>(); }, 8000));
              });
  }
}

TEST_F(FocoTardio, AcessosQueChegamDepoisDasTeclasNoAvisoDoDiagnostico) {
  std::shared_ptr<ConexaoCloudUpdate> dados;
  // The notice opened with no access chosen: its drop-down shows its hint.
  for (const auto& c : casosFocoTardio(QStringLiteral("Selecione o acesso"))) {
    verificar(c,
              [&] {
                abrir({}, &dados);
                rota(QStringLiteral("/diagnostico/disclaimer"));
              },
              [&] {
                dados->acessos = {acessoDe("10", "ana")};
                aguardar(estado->getAcess());
              });
  }
}

// The notice's drop-down built again under the focus (the accesses reloaded with one more): the
// focus stays on the drop-down, closed or with its list open.
TEST_F(TesteTeclado, DropdownRefeitoSobOFocoOGuarda) {
  struct Caso {
    const char* lista;
    bool aberta;
  };
  for (const Caso& c : {Caso{"fechada", false}, Caso{"aberta", true}}) {
    SCOPED_TRACE(c.lista);
    app.fechar();
    std::shared_ptr<ConexaoCloudUpdate> dados;
    abrir({acessoDe("10", "ana")}, &dados);
    rota(QStringLiteral("/diagnostico/disclaimer"));
    ASSERT_EQ(nomeDoFoco(), QStringLiteral("ana - Empresa 10"));
    if (c.aberta) {
      tecla(Qt::Key_Space);
      ASSERT_NE(qobject_cast<QAbstractItemView*>(foco()), nullptr) << "the list did not take the focus";
    }
    dados->acessos = {acessoDe("10", "ana"), acessoDe("20", "bruno")};
    aguardar(estado->getAcess());
    drenar();
    EXPECT_EQ(nomeDoFoco(), QStringLiteral("ana - Empresa 10"));
    // The next Tab goes on from the drop-down.
    tecla(Qt::Key_Tab);
    EXPECT_EQ(nomeDoFoco(), QStringLiteral("Trocar acesso"));
  }
}

// A screen whose fields are at hand when it opens puts the focus on its first one at once: no
// control is focused on the way (a key sent then would land on it).
TEST_F(TesteTeclado, TelaAbreDiretoNoPrimeiroCampo) {
  abrir({acessoDe("10", "ana")});
  struct Caso {
    const char* rota;
    QString inicio;
  };
  const Caso casos[] = {{"/diagnostico/disclaimer", QStringLiteral("ana - Empresa 10")},
                        {"/acessos", QStringLiteral("ana - Empresa 10")},
                        {"/senha/habilitar", QStringLiteral("campo PIN")}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rota);
    rota(QStringLiteral("/suporte"));
    QStringList focados;
    const auto ligacao = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* agora) {
      if (agora != nullptr) focados << nomeDe(agora);
    });
    rota(QString::fromLatin1(c.rota));
    QObject::disconnect(ligacao);
    EXPECT_EQ(focados, QStringList{c.inicio});
  }
}

// On a scrolling page every Tab stop comes into view: the whole control lies inside the list's
// visible area once it has the focus, Tab by Tab round the page, at a window too low for any of
// them to show whole.
TEST_F(TesteTeclado, CadaParadaDeTabFicaAVistaNasPaginasQueRolam) {
  RegistroLog::instancia().ativo = true;
  QList<Aplicacao> muitos;
  for (int i = 0; i < 40; ++i) {
    Aplicacao a;
    a.nome = QStringLiteral("App %1").arg(i);
    muitos << a;
  }
  Acesso comApps = acessoDe("10", "ana");
  comApps.aplicacoes = muitos;
  abrir({comApps});
  app.raiz->resize(1000, 420);
  drenar();
  for (const char* pagina : {"/suporte", "/acessos"}) {
    SCOPED_TRACE(pagina);
    rota(QString::fromLatin1(pagina));
    int rolaveis = 0;
    for (int i = 0; i < 60; ++i) {
      tecla(Qt::Key_Tab);
      QWidget* w = foco();
      ASSERT_NE(w, nullptr);
      for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        auto* rolagem = qobject_cast<QScrollArea*>(p);
        if (rolagem == nullptr || rolagem->widget() == nullptr || !rolagem->widget()->isAncestorOf(w)) continue;
        ++rolaveis;
        const QRect r(w->mapTo(rolagem->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(rolagem->viewport()->rect().contains(r))
            << nomeDoFoco().toStdString() << " at " << r.y() << ".." << r.bottom() << " of " << rolagem->viewport()->height();
      }
    }
    EXPECT_GT(rolaveis, 0) << "nothing on the page scrolls";
  }
  RegistroLog::instancia().ativo = false;
}

// A check that fails gives the focus to the first field in error, wherever it was pressed from.
TEST_F(TesteTeclado, VerificacaoQueFalhaFocaOPrimeiroCampoComErro) {
  abrir({acessoDe("10", "ana")});
  struct Caso {
    const char* rota;
    QString botao;
    QString campo;
  };
  const Caso casos[] = {{"/senha/habilitar", QStringLiteral("Confirmar"), QStringLiteral("campo PIN")},
                        {"/diagnostico", QStringLiteral("Iniciar"), QStringLiteral("campo Nome da empresa")}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rota);
    rota(QString::fromLatin1(c.rota));
    // A screen may show its form only once its own checks ended (the diagnostics screen tests its
    // addresses first), which a slow build takes longer to do.
    ASSERT_TRUE(esperarAte([&] {
      const QWidget* janela = QApplication::activeWindow();
      if (janela == nullptr) return false;
      const QList<QWidget*> controles = janela->findChildren<QWidget*>();
      return std::any_of(controles.begin(), controles.end(),
                         [&](QWidget* w) { return w->isVisible() && nomeDe(w) == c.botao; });
    }, 8000)) << c.botao.toStdString();
    for (int i = 0; i < 20 && nomeDoFoco() != c.botao; ++i) tecla(Qt::Key_Tab);
    ASSERT_EQ(nomeDoFoco(), c.botao);
    tecla(Qt::Key_Space);
    EXPECT_TRUE(esperarAte([&] { return nomeDoFoco() == c.campo; }, 3000)) << nomeDoFoco().toStdString();
  }
}

// No arrow moves the focus from a plain button (Qt would take them for Tab and Shift+Tab): not
// on the sidebar, nor "ATUALIZAR ACESSOS", nor a card's "Excluir acesso"; along a row of tab
// heads Left and Right move to the next head.
TEST_F(TesteTeclado, SetasNaoMovemOFocoDeUmBotaoSimples) {
  abrir({acessoDe("10", "ana")});
  rota(QStringLiteral("/acessos"));
  for (const QString& botao : {QStringLiteral("Trocar acesso"), QStringLiteral("Acessos"), QStringLiteral("Suporte"),
                               QStringLiteral("ATUALIZAR ACESSOS"), QStringLiteral("Excluir acesso")}) {
    SCOPED_TRACE(botao.toStdString());
    for (int i = 0; i < 40 && nomeDoFoco() != botao; ++i) tecla(Qt::Key_Tab);
    ASSERT_EQ(nomeDoFoco(), botao);
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up}) {
      tecla(k);
      EXPECT_EQ(nomeDoFoco(), botao) << k;
    }
  }
  auto* abas = new DadosDiagnosticoView;
  nav->push(abas);
  drenar();
  auto cabecas = abas->findChildren<ItemTopoDados*>();
  ASSERT_EQ(cabecas.size(), 3);
  cabecas.first()->setFocus(Qt::TabFocusReason);
  tecla(Qt::Key_Right);
  EXPECT_EQ(foco(), cabecas.at(1));
}

// Qt's own dialogs speak Portuguese once the app installed Qt's translation.
TEST(TraducaoDoQt, DialogosDoQtEmPortugues) {
  ASSERT_TRUE(instalarTraducaoDoQt()) << "no qtbase_pt translation: install qt6-translations-l10n";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("&Nome do arquivo:"));
}

// Every object of the accessible tree under `raiz` that a screen reader could read or reach.
void alcancaveis(QAccessibleInterface* raiz, QList<QAccessibleInterface*>& r, int profundidade = 0) {
  if (raiz == nullptr || profundidade > 60 || raiz->state().invisible) return;
  r << raiz;
  for (int i = 0; i < raiz->childCount(); ++i) alcancaveis(raiz->child(i), r, profundidade + 1);
}

// The confirmation before a download, awaited as its caller does.
QCoro::Task<void> aguardarConfirmacao(Navigator* n, AcessoRemoto r) {
  co_await confirmarDownloadDialog(n, std::move(r), [](AcessoRemoto) -> QCoro::Task<void> { co_return; });
}

// What Escape does: closes the dialog (the focus back where it was), leaves it open, or opens
// a page (the route named).
const QString kFecha = QStringLiteral("fecha");
const QString kFica = QStringLiteral("fica");

struct Caso {
  const char* dialogo;
  std::function<void(Navigator*)> abrir;
  QAccessible::Role papel;
  QString nome;
  QString descricao;  // part of the dialog's description, and of its buttons'
  QString foco;       // the control it opens on
  QString escape;     // kFecha, kFica or the route it opens
};

// Every dialog of the app as a screen reader and a keyboard meet it: its role and name, its text
// tied to its buttons, the page behind it out of the accessible tree while it is open, the control
// it opens on, and what Escape does.
class DialogosAcessiveis : public TesteTeclado {
 public:
  void SetUp() override {
    TesteTeclado::SetUp();
    abrir({acessoDe("10", "ana")});
    // The screen reader's view of the app: its interfaces answer only while one is active.
    QAccessible::setActive(true);
  }
  void TearDown() override {
    QAccessible::setActive(false);
    TesteTeclado::TearDown();
  }

  void verificar(const Caso& c) {
    SCOPED_TRACE(c.dialogo);
    nav->pushNamedAndRemoveAll(QStringLiteral("/acessos"));
    drenar();
    QWidget* pagina = nav->topo();
    ASSERT_NE(pagina, nullptr);
    QWidget* sobre = Teclado::ordemDeLeitura(pagina).value(0);
    ASSERT_NE(sobre, nullptr);
    sobre->setFocus(Qt::TabFocusReason);
    c.abrir(nav);
    drenar();
    auto* d = dialogoNoTopo(nav);
    ASSERT_NE(d, nullptr);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(d);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), c.papel);
    EXPECT_EQ(a->text(QAccessible::Name), c.nome);
    EXPECT_TRUE(a->text(QAccessible::Description).contains(c.descricao)) << a->text(QAccessible::Description).toStdString();
    EXPECT_TRUE(a->state().modal);
    // Each button says what it answers.
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(d)) continue;
      QAccessibleInterface* ab = QAccessible::queryAccessibleInterface(b);
      EXPECT_TRUE(ab->text(QAccessible::Description).contains(c.nome))
          << ab->text(QAccessible::Name).toStdString() << ": " << ab->text(QAccessible::Description).toStdString();
    }
    // From the window down, nothing of the page behind can be read or reached.
    QList<QAccessibleInterface*> vistos;
    alcancaveis(QAccessible::queryAccessibleInterface(app.raiz.get()), vistos);
    bool achouDialogo = false;
    for (QAccessibleInterface* v : vistos) {
      achouDialogo = achouDialogo || v->object() == d;
      auto* w = qobject_cast<QWidget*>(v->object());
      EXPECT_FALSE(w != nullptr && pagina->isAncestorOf(w) && v->state().focusable)
          << "the page's " << v->text(QAccessible::Name).toStdString() << " is reachable";
    }
    EXPECT_TRUE(achouDialogo);

    EXPECT_EQ(nomeDoFoco(), c.foco);
    ASSERT_NE(foco(), nullptr);
    QTest::keyClick(foco(), Qt::Key_Escape);
    drenar();
    if (c.escape == kFecha) {
      EXPECT_EQ(dialogoNoTopo(nav), nullptr);
      EXPECT_EQ(foco(), sobre) << nomeDoFoco().toStdString();
    } else if (c.escape == kFica) {
      EXPECT_EQ(dialogoNoTopo(nav), d);
    } else {
      EXPECT_EQ(nav->nomes().last(), c.escape);
    }
    // The page is back in the tree with the dialog gone.
    while (dialogoNoTopo(nav) != nullptr) nav->pop();
    nav->pushNamedAndRemoveAll(QStringLiteral("/acessos"));
    drenar();
  }

};

TEST_F(DialogosAcessiveis, PapelNomeFocoInicialEEscapeDeCadaDialogo) {
  const QString emAndamento = QStringLiteral("Existe um processo de diagnóstico em andamento");
  const std::vector<Caso> casos = {
      {"mensagem", [](Navigator* n) { DialogsRoute::defaultDialog(n, QStringLiteral("Copiado com sucesso")); },
       QAccessible::AlertMessage, "Copiado com sucesso", "", "OK", kFecha},
      {"os testes não podem começar",
       [](Navigator* n) { Async::iniciar(DialogsRoute::defaultCallbackDialog(n, nullptr)); },
       QAccessible::AlertMessage, "Atenção", "Não é possível iniciar os testes, faremos as verificações novamente.",
       "OK", kFecha},
      {"acessos atualizados", [](Navigator* n) { acessosAtualizadosDialog(n); }, QAccessible::AlertMessage,
       "Acessos atualizados", "", "Confirmar", kFecha},
      {"diagnóstico em andamento", [](Navigator* n) { diagnosticoEmAndamentoDialog(n); }, QAccessible::Dialog,
       "Atenção!", emAndamento, "Manter aplicativo aberto", kFecha},
      {"excluir acesso", [](Navigator* n) { excluirAcessoDialog(n, QStringLiteral("10"), QStringLiteral("ana")); },
       QAccessible::Dialog, "Excluir acesso", "", "campo Acesso", kFecha},
      {"acesso excluído", [](Navigator* n) { acessoExcluidoDialog(n); }, QAccessible::AlertMessage, "Acesso removido",
       "O acesso foi excluído com sucesso.", "OK", "/acessos"},
      {"PIN desabilitado", [](Navigator* n) { senhaDesabilitadaDialog(n); }, QAccessible::AlertMessage, "PIN",
       "PIN desabilitado com sucesso", "Confirmar", "/senha"},
      {"PIN habilitado", [](Navigator* n) { senhaHabilitadaDialog(n); }, QAccessible::AlertMessage, "PIN",
       "PIN habilitado com sucesso", "Confirmar", "/senha"},
      {"senha dos recursos avançados",
       [](Navigator* n) {
         DialogsRoute::mostrar(n, new ModalSenhaWidget(QStringLiteral("Deseja ativar recursos avançados?"),
                                                       QStringLiteral("Digite a senha para ativar registros de logs avançados."),
                                                       QStringLiteral("Ativar")));
       },
       QAccessible::Dialog, "Deseja ativar recursos avançados?", "Digite a senha para ativar", "campo Senha",
       kFecha},
      {"acesso avançado ativo",
       [](Navigator* n) { n->pushDialog(new ModalAcessoAvancadoWidget([] {}, [] {}, 1000), true); },
       QAccessible::Dialog, "Acesso avançado ativo", "Você pode desativar o acesso avançado agora",
       "Desativar acesso avançado", kFecha},
      {"confirmar download",
       [](Navigator* n) {
         AcessoRemoto r;
         r.usuario = QStringLiteral("Analista 1");
         r.linkArquivo = QStringLiteral("http://127.0.0.1:1/conector");
         Async::iniciar(aguardarConfirmacao(n, r));
       },
       QAccessible::Dialog, "Baixar acesso instantâneo", "Ao confirmar, iremos realizar o download", "Cancelar", kFecha},
      {"erro ao validar",
       [](Navigator* n) {
         DialogsRoute::mostrar(n, ErroValidarAcessoWidget::criar([](bool) -> QCoro::Task<void> { co_return; },
                                                                 QStringLiteral("Falha na comunicação")));
       },
       QAccessible::Dialog, "Erro ao validar acessos", "Falha na comunicação", "Tentar novamente", kFica},
  };
  for (const auto& c : casos) verificar(c);
}

}  // namespace
