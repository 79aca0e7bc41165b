// A whole short diagnostics run driven through the screens as a user does it: notice, form,
// run view with live figures from three ping workers on loopback, "finish now", the report
// uploaded to the fake web service and the result screen; the run screen is back on its form.
// Then a run closed mid-way: the in-progress dialog asks with the window on view, keeping the app
// open sends it to the tray (a scripted one), and "Sair" confirmed with "Fechar" ends the app.
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/confirmacao_nativa.h"
#include "platform/system_tray.h"
#include "routes/navigator.h"
#include "routes/window_manager_route.h"
#include "routes/widget_update_route.h"
#include "service_test.h"
#include "telas_helpers.h"
#include "ui_helpers.h"
#include "views/diagnostico/dados_diagnostico_view.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/diagnostico/diagnostico_finalizado_view.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/diagnostico/disclaimer_diagnostico_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/layout/layout_widget.h"
#include "widget/layout/top_bar_widget.h"

using namespace teste_ui;

namespace {

// A tray that is there, records its icon and lets the test pick a menu entry.
class BandejaRoteirizada : public SystemTray {
 public:
  bool disponivel() const override { return true; }
  bool mostrar(const QIcon&, const QString&, const QList<ItemMenu>&) override {
    _visivel = true;
    return true;
  }
  void remover() override { _visivel = false; }
  bool visivel() const override { return _visivel; }
  void escolher(const char* chave) { Q_EMIT itemEscolhido(QString::fromLatin1(chave)); }

 private:
  bool _visivel = false;
};

// The exit confirmation, answered "Fechar".
class ConfirmaFechar : public ConfirmacaoNativa {
 public:
  int perguntas = 0;
  QCoro::Task<bool> perguntar(QWidget*, Pergunta) override {
    ++perguntas;
    co_return true;
  }
};

class FluxoDiagnostico : public fake::ServiceTest {
 protected:
  QTemporaryDir cache;
  fake::ScopedEnv pastaCache{"XDG_CACHE_HOME", cache.path().toStdString()};
  fake::ScopedEnv gateway{"CLOUDNORVALE_GATEWAY_HOST", "127.0.0.1"};
  fake::ScopedEnv google{"CLOUDNORVALE_PUBLIC_HOST", "127.0.0.2"};
  fake::ScopedEnv norvale{"CLOUDNORVALE_SERVICE_HOST", "127.0.0.3"};
  Raiz r;

  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) << "sem o programa ping";
    responder("POST", "Publico/EnviaDiagnostico", R"({"sucesso":true})");
  }
  void TearDown() override {
    r.fechar();
    WindowManagerRoute::definirEncerrar([] {});
    if (bandeja != nullptr) SystemTray::definir(std::move(bandejaAnterior));
    if (confirmacao != nullptr) ConfirmacaoNativa::definir(std::move(confirmacaoAnterior));
  }

  void usarBandejaRoteirizada() {
    auto b = std::make_unique<BandejaRoteirizada>();
    bandeja = b.get();
    bandejaAnterior = SystemTray::definir(std::move(b));
    auto c = std::make_unique<ConfirmaFechar>();
    confirmacao = c.get();
    confirmacaoAnterior = ConfirmacaoNativa::definir(std::move(c));
    WindowManagerRoute::definirEncerrar([this] { ++encerrou; });
  }

  // Opens the run screen from the notice, fills the form and starts a run; waits for its view.
  DiagnosticoView* iniciarPelasTelas() {
    r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
    drenar();
    auto* aviso = naPagina<DisclaimerDiagnosticoView>(r.nav);
    EXPECT_NE(aviso, nullptr);
    if (aviso == nullptr) return nullptr;
    clicar(aviso->concordar());
    drenar();
    auto* v = naPagina<DiagnosticoView>(r.nav);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return nullptr;
    EXPECT_TRUE(esperarAte([v] { return v->pronto(); }, 15000));
    digitar(v->telefone(), QStringLiteral("+55 (11) 91234-5678"));
    digitar(v->email(), QStringLiteral("ana@padaria.invalid"));
    clicar(v->iniciar());
    EXPECT_TRUE(esperarAte([v] { return v->vista() == DiagnosticoView::Vista::Execucao; }, 15000));
    return v;
  }

  BandejaRoteirizada* bandeja = nullptr;
  ConfirmaFechar* confirmacao = nullptr;
  std::unique_ptr<SystemTray> bandejaAnterior;
  std::unique_ptr<ConfirmacaoNativa> confirmacaoAnterior;
  int encerrou = 0;

  // The app's own state (ping workers, report and upload) over one access held in memory.
  WidgetUpdateRoute* estadoDoApp() {
    Acesso a;
    a.id = QStringLiteral("10");
    a.nomeUsuario = QStringLiteral("ana");
    a.fantasia = QStringLiteral("Padaria Estrela");
    WidgetUpdateRoute::Servicos s;
    s.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
    s.getConexaoCloud = [a]() -> QCoro::Task<ConexaoCloudUpdate> {
      ConexaoCloudUpdate d;
      d.acessos = QList<Acesso>{a};
      d.validade = QDateTime::currentDateTime();
      co_return d;
    };
    auto* estado = new WidgetUpdateRoute(s);
    aguardar(estado->getAcess());
    return estado;
  }
};

TEST_F(FluxoDiagnostico, AvisoFormularioExecucaoFimAntecipadoResultado) {
  r.abrir(estadoDoApp());
  WidgetUpdateRoute* estado = r.nav->estado();
  DiagnosticoView* v = iniciarPelasTelas();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->status()->norvale()->situacao()->text(), QStringLiteral("Sucesso"));
  EXPECT_EQ(v->status()->redeLocal()->situacao()->text(), QStringLiteral("Sucesso"));
  EXPECT_EQ(v->status()->google()->situacao()->text(), QStringLiteral("Sucesso"));
  EXPECT_EQ(v->empresa()->controller()->text(), QStringLiteral("Padaria Estrela"));
  const auto run = estado->diagnosticsModel();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);
  // Live figures: every tab fills in from its own worker.
  DadosDiagnosticoView* dados = v->dados();
  ASSERT_TRUE(esperarAte(
      [dados] {
        for (int aba = 1; aba <= 3; ++aba) {
          if (dados->painel(aba)->aguardando()) return false;
        }
        return true;
      },
      15000));
  clicar(dados->cabeca(2));
  EXPECT_EQ(dados->painel(2)->itens().at(0)->texto(), QStringLiteral("Endereço IP: 127.0.0.1"));
  EXPECT_EQ(dados->painel(1)->itens().at(0)->texto(), QStringLiteral("Endereço IP: 127.0.0.3"));
  EXPECT_EQ(dados->painel(3)->itens().at(12)->texto(), QStringLiteral("Situação do último envio: Sucesso"));
  EXPECT_EQ(v->rotuloAndamento()->text(), QStringLiteral("Em andamento"));

  auto* fim = v->botaoFim();
  ASSERT_NE(qobject_cast<QLabel*>(fim->child()), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(fim->child())->text(), QStringLiteral("Clique aqui para finalizar agora"));
  clicar(fim);
  ASSERT_TRUE(esperarAte([this] { return r.nav->nomes().last() == QStringLiteral("/diagnostico/finalizado"); }, 20000));
  drenar();
  auto* resultado = naPagina<DiagnosticoFinalizadoView>(r.nav);
  ASSERT_NE(resultado, nullptr);
  EXPECT_EQ(resultado->titulo()->text(), QStringLiteral("Diagnóstico finalizado com sucesso"));
  EXPECT_FALSE(resultado->error());

  const auto pedidos = servico.requestsTo("Publico/EnviaDiagnostico");
  ASSERT_EQ(pedidos.size(), 1u);
  // The run screen below, once the report is done, forgets the run and shows its form again.
  ASSERT_TRUE(esperarAte([estado] { return estado->diagnosticsModel() == nullptr; }, 5000));
  EXPECT_EQ(run->etapa, DiagnosticsModel::Finalizado);
  EXPECT_GE(run->estatisticasNorvale->totalSucessos, 1);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Formulario);

  clicar(resultado->fechar());
  drenar();
  EXPECT_EQ(r.nav->nomes().last(), QStringLiteral("/diagnostico/disclaimer"));
}

// A service that answers the upload one byte at a time keeps it going past the client's deadline
// (the upload has no total bound while bytes arrive); meanwhile the busy screen lets the user go,
// and the result opens once the answer is whole.
TEST_F(FluxoDiagnostico, UmEnvioQueGotejaDeixaSairDaEsperaEOResultadoAbreAoTerminar) {
  using namespace std::chrono_literals;
  fake::ScriptedAnswer gotejando;
  gotejando.body = std::string(60, ' ') + R"({"sucesso":true})";
  gotejando.dripInterval = 100ms;  // 7.6 s in all, past the 5 s deadline of the calls
  servico.script("POST", "Publico/EnviaDiagnostico", gotejando);
  r.abrir(estadoDoApp());
  DiagnosticoView* v = iniciarPelasTelas();
  ASSERT_NE(v, nullptr);
  clicar(v->botaoFim());
  ASSERT_TRUE(esperarAte([this] { return !servico.requestsTo("Publico/EnviaDiagnostico").empty(); }, 20000));
  drenar();
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Carregando);
  QPushButton* voltar = nullptr;
  for (auto* b : v->carregando()->findChildren<QPushButton*>()) {
    if (b->isVisible() && b->text() == QStringLiteral("Voltar")) voltar = b;
  }
  ASSERT_NE(voltar, nullptr) << "the busy screen has no way out";
  clicar(voltar);
  drenar();
  EXPECT_EQ(r.nav->nomes().last(), QStringLiteral("/diagnostico/disclaimer"));

  ASSERT_TRUE(esperarAte([this] { return r.nav->nomes().last() == QStringLiteral("/diagnostico/finalizado"); }, 30000));
  drenar();
  auto* resultado = naPagina<DiagnosticoFinalizadoView>(r.nav);
  ASSERT_NE(resultado, nullptr);
  EXPECT_EQ(resultado->titulo()->text(), QStringLiteral("Diagnóstico finalizado com sucesso"));
  ASSERT_TRUE(esperarAte([this] { return r.nav->estado()->diagnosticsModel() == nullptr; }, 5000));
}

TEST_F(FluxoDiagnostico, FecharDuranteORunPerguntaManterVaiParaABandejaAbrirTrazOsRunSairEncerra) {
  usarBandejaRoteirizada();
  r.abrir(estadoDoApp());
  QWidget* janela = r.raiz.get();
  ASSERT_TRUE(esperarAte([janela] { return janela->isVisible(); }));
  WidgetUpdateRoute* estado = r.nav->estado();
  DiagnosticoView* v = iniciarPelasTelas();
  ASSERT_NE(v, nullptr);
  const auto run = estado->diagnosticsModel();
  ASSERT_NE(run, nullptr);
  const auto fecharPelaMoldura = [this] {
    auto* moldura = qobject_cast<LayoutWidget*>(r.nav->topo());
    ASSERT_NE(moldura, nullptr);
    auto* caption = moldura->topBar()->findChild<CustomWindowCaption*>();
    ASSERT_NE(caption, nullptr);
    clicar(caption->botaoFechar());
  };
  const auto pergunta = [this] { return r.nav->topo()->findChild<DiagnosticoEmAndamentoDialog*>(); };

  // The caption's close control: the closing screen asks, with the window on view.
  ASSERT_NO_FATAL_FAILURE(fecharPelaMoldura());
  ASSERT_TRUE(esperarAte([&] { return pergunta() != nullptr; }, 5000));
  drenar();
  EXPECT_TRUE(janela->isVisible());
  EXPECT_FALSE(bandeja->visivel());
  EXPECT_EQ(encerrou, 0);
  EXPECT_TRUE(textosDoDialogo(r.nav).contains(QStringLiteral("Existe um processo de diagnóstico em andamento")));

  // "Manter aplicativo aberto": the run screen comes back and waits in the tray while the run
  // goes on in the background.
  clicar(pergunta()->manter());
  ASSERT_TRUE(esperarAte([this] { return bandeja->visivel(); }, 5000));
  drenar();
  EXPECT_FALSE(janela->isVisible());
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);
  const int envios = run->estatisticasNorvale ? run->estatisticasNorvale->totalEnvios : 0;
  EXPECT_TRUE(esperarAte([&] { return run->estatisticasNorvale && run->estatisticasNorvale->totalEnvios > envios; }, 5000));

  // "Abrir": the window comes back on the run screen.
  bandeja->escolher("show_app");
  ASSERT_TRUE(esperarAte([janela] { return janela->isVisible(); }, 5000));
  drenar();
  EXPECT_FALSE(bandeja->visivel());
  EXPECT_EQ(r.nav->nomes().last(), QStringLiteral("/diagnostico"));
  EXPECT_EQ(pergunta(), nullptr);

  // Closed again, still running: kept open to the tray; "Sair" and "Fechar" end the app.
  ASSERT_NO_FATAL_FAILURE(fecharPelaMoldura());
  ASSERT_TRUE(esperarAte([&] { return pergunta() != nullptr; }, 5000));
  clicar(pergunta()->manter());
  ASSERT_TRUE(esperarAte([this] { return bandeja->visivel(); }, 5000));
  EXPECT_FALSE(janela->isVisible());
  bandeja->escolher("exit_app");
  ASSERT_TRUE(esperarAte([this] { return encerrou == 1; }, 5000));
  EXPECT_EQ(confirmacao->perguntas, 1);
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);
}

}  // namespace
