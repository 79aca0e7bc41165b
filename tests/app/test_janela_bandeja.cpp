// Window sizes, the close decision, the tray menu and the closing screen, on the app's root
// view (offscreen) with a scripted tray and native confirmation.
#include <QApplication>
#include <algorithm>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "infra/registro_log.h"
#include "platform/confirmacao_nativa.h"
#include "platform/system_tray.h"
#include "routes/navigation_route.h"
#include "routes/system_tray_route.h"
#include "routes/widget_update_route.h"
#include "routes/window_manager_route.h"
#include "ui_helpers.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/splashscreen/fechando_splash_view.h"

using namespace teste_ui;

namespace {

// Scripted tray. It records the icon, tooltip and menu of the last accepted `mostrar` call. It can
// be made absent through `existe`, and `escolher` stands in for a user's pick from the menu.
class BandejaFalsa : public SystemTray {
 public:
  bool existe = true;
  bool mostrado = false;
  // Counts every `mostrar` call, including the ones refused while `existe` is false.
  int mostrar_ = 0;
  QIcon icone;
  QString dica;
  QList<ItemMenu> itens;

  bool disponivel() const override { return existe; }
  bool mostrar(const QIcon& i, const QString& d, const QList<ItemMenu>& menu) override {
    ++mostrar_;
    // With no tray, nothing is recorded and `visivel` stays false, so tests can check that the
    // window stays on view instead.
    if (!existe) return false;
    mostrado = true;
    icone = i;
    dica = d;
    itens = menu;
    return true;
  }
  // Only hides the icon; the icon, tooltip and menu from the last `mostrar` call keep their
  // values.
  void remover() override { mostrado = false; }
  bool visivel() const override { return mostrado; }
  // Emits `itemEscolhido` with the item's key, which is how the app learns of a pick from the tray
  // menu.
  void escolher(const char* chave) { Q_EMIT itemEscolhido(QString::fromLatin1(chave)); }
};

// Native confirmation that answers with `fechar`. It counts the questions, keeps the last one and
// notes whether the tray icon was on view when it was asked.
class ConfirmacaoFalsa : public ConfirmacaoNativa {
 public:
  bool fechar = false;
  int perguntas = 0;
  // Starts true, so a test expecting false passes only if a question was really asked while the
  // icon was hidden.
  bool bandejaAoPerguntar = true;
  Pergunta ultima;
  BandejaFalsa* bandeja = nullptr;
  QCoro::Task<bool> perguntar(QWidget*, Pergunta p) override {
    ++perguntas;
    ultima = p;
    // Needs `bandeja` set before any question; SetUp sets it right after creating this object.
    bandejaAoPerguntar = bandeja->visivel();
    co_return fechar;
  }
};

// Installs the fake tray and confirmation and swaps the app's end hook for a counter. It then
// opens the root view on a route whose diagnostics services do nothing, and waits until the window
// shows.
class JanelaEBandeja : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<BandejaFalsa>();
    bandeja = b.get();
    // `definir` hands back the tray it replaces; it is kept so TearDown can put it back for later
    // tests.
    anteriorBandeja = SystemTray::definir(std::move(b));
    auto c = std::make_unique<ConfirmacaoFalsa>();
    confirmacao = c.get();
    confirmacao->bandeja = bandeja;
    anteriorConfirmacao = ConfirmacaoNativa::definir(std::move(c));
    // Counting instead of ending keeps the test process alive and lets tests check that the app
    // ends exactly once.
    WindowManagerRoute::definirEncerrar([this] { ++encerrou; });
    WidgetUpdateRoute::Servicos s;
    // No ping worker and a log job that finishes at once, so no real network or log work runs.
    s.initComputePing = [](WidgetUpdateRoute::AlvoPing, ComputesModel) { return std::shared_ptr<DiagnosticsWorker>(); };
    s.geraLogs = [](std::shared_ptr<DiagnosticsModel>) -> QCoro::Task<void> { co_return; };
    estado = new WidgetUpdateRoute(s);
    app.abrir(estado);
    janela = app.raiz.get();
    // An ASSERT in SetUp stops the test before its body when the window never shows.
    ASSERT_TRUE(esperarAte([&] { return janela->isVisible(); }));
  }
  // The app is closed first, while the fakes are still installed; the hooks and the previous tray
  // and confirmation are restored after that.
  void TearDown() override {
    app.fechar();
    FechandoSplashView::definirDiagnosticoEmAndamentoDialog({});
    WindowManagerRoute::definirEncerrar([] {});
    SystemTray::definir(std::move(anteriorBandeja));
    ConfirmacaoNativa::definir(std::move(anteriorConfirmacao));
  }

  // A diagnostics run in `etapa`, or none.
  void corrida(std::optional<int> etapa) {
    // No run: the model is left as the caller left it; CloseDecisionByDiagnosticsStage clears it
    // before each case.
    if (!etapa) return;
    aguardar(estado->setDiagnosticsModel(std::make_shared<DiagnosticsModel>(
        QStringLiteral("ana"), QStringLiteral("Empresa"), QString(), QString(), QDateTime::currentDateTime().addSecs(600),
        InfosModel(), InfosModel(), InfosModel(), InfosModel(), InfosModel())));
    // The stage is written on the model directly, after it is in place, with no real run behind
    // it.
    estado->diagnosticsModel()->etapa = *etapa;
  }

  // The in-progress question on view, or nullptr.
  DiagnosticoEmAndamentoDialog* pergunta() const {
    // Earlier dialogs may stay as hidden children of the navigator, so only a visible one counts.
    for (auto* d : app.nav->findChildren<DiagnosticoEmAndamentoDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  // A close request while the run goes on, answered "Manter aplicativo aberto".
  void fecharEManter() {
    // Same as the window system's close request; the question comes asynchronously, hence the
    // wait.
    janela->close();
    ASSERT_TRUE(esperarAte([&] { return pergunta() != nullptr; }));
    pergunta()->manter()->click();
    // Lets queued events run so the tray icon is up before the caller checks it.
    drenar();
  }
  // 650 x 650, less on a screen whose free part is smaller (at a scale of 2, say).
  static QSize tamanhoFechamento() {
    const QSize livre = QGuiApplication::primaryScreen()->availableGeometry().size();
    // The free part leaves out panels; for example, 1366 x 728 free gives 650 x 650 and 1024 x 560
    // gives 560 x 560.
    const int lado = std::min({650, livre.width(), livre.height()});
    return {lado, lado};
  }
  QSize tamanhoTrabalho() const {
    // Built from the screen's full height, through the same function the tests below check.
    return WindowManagerRoute::tamanhoTrabalho(QGuiApplication::primaryScreen()->size().height());
  }

  Raiz app;
  WidgetUpdateRoute* estado = nullptr;
  QWidget* janela = nullptr;
  BandejaFalsa* bandeja = nullptr;
  ConfirmacaoFalsa* confirmacao = nullptr;
  std::unique_ptr<SystemTray> anteriorBandeja;
  std::unique_ptr<ConfirmacaoNativa> anteriorConfirmacao;
  // Number of times the app would have ended.
  int encerrou = 0;
};

TEST(TamanhoDaJanela, WorkingSizeFromTheDisplayHeight) {
  struct Caso {
    std::optional<int> altura;
    QSize esperado;
  };
  // In these cases, 800 and 1080 give a height of 750, lower heights give the height less 50 (799
  // → 749, 700 → 650), and no height gives 750; the width is always 1000.
  for (const Caso& c : {Caso{700, {1000, 650}}, Caso{1080, {1000, 750}}, Caso{800, {1000, 750}},
                        Caso{799, {1000, 749}}, Caso{std::nullopt, {1000, 750}}}) {
    EXPECT_EQ(WindowManagerRoute::tamanhoTrabalho(c.altura), c.esperado) << c.altura.value_or(-1);
  }
}

// Each window inside the screen's free part, its caption in reach: centred where it fits, no
// larger than the part where it does not.
TEST(TamanhoDaJanela, JanelaDentroDaParteLivreDaTela) {
  struct Caso {
    const char* tela;
    QSize pedido;
    QRect area;
    QRect esperado;
  };
  // Traced: 650 x 650 on 1366 x 768 gives x = (1366 − 650) / 2 = 358 and y = (768 − 650) / 2 = 59.
  // On 1024 x 600 the height is clipped to 600 at y = 0. A panel at y = 40 moves a 550 window to
  // 40 + (560 − 550) / 2 = 45.
  const Caso casos[] = {
      {"1366 x 768, start-up", {650, 650}, {0, 0, 1366, 768}, {358, 59, 650, 650}},
      {"1366 x 768, working", {1000, 718}, {0, 0, 1366, 768}, {183, 25, 1000, 718}},
      {"1024 x 600, start-up", {650, 650}, {0, 0, 1024, 600}, {187, 0, 650, 600}},
      {"1024 x 600, square start-up", {600, 600}, {0, 0, 1024, 600}, {212, 0, 600, 600}},
      {"1024 x 600, working", {1000, 550}, {0, 0, 1024, 600}, {12, 25, 1000, 550}},
      {"1024 x 600, panel on top", {1000, 550}, {0, 40, 1024, 560}, {12, 45, 1000, 550}},
      {"1024 x 600, panel on top, taller window", {1000, 580}, {0, 40, 1024, 560}, {12, 40, 1000, 560}},
      {"second screen on the right", {600, 600}, {1366, 0, 1024, 600}, {1366 + 212, 0, 600, 600}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tela);
    const QRect r = WindowManagerRoute::geometriaNaArea(c.pedido, c.area);
    EXPECT_EQ(r, c.esperado);
    // Whatever the request, the result must lie wholly inside the free part.
    EXPECT_TRUE(c.area.contains(r));
  }
}

TEST_F(JanelaEBandeja, OnInitAppFixesTheWorkingSizeForThisDisplay) {
  aguardar(WindowManagerRoute::onInitApp());
  const QSize esperado = WindowManagerRoute::tamanhoTrabalho(QGuiApplication::primaryScreen()->size().height());
  EXPECT_EQ(janela->size(), esperado);
  // Equal minimum and maximum sizes keep the user from resizing the window.
  EXPECT_EQ(janela->minimumSize(), esperado);
  EXPECT_EQ(janela->maximumSize(), esperado);
  EXPECT_EQ(janela->windowTitle(), QStringLiteral("Cloud NORVALE"));
}

TEST_F(JanelaEBandeja, CloseDecisionByDiagnosticsStage) {
  struct Caso {
    const char* nome;
    std::optional<int> etapa;
    bool termina;
  };
  // Stages 0 to 2 are still running and ask first; no run, or stage 3, ends at once.
  for (const Caso& c : {Caso{"sem corrida", std::nullopt, true}, Caso{"criada", 0, false}, Caso{"etapa 1", 1, false},
                        Caso{"etapa 2", 2, false}, Caso{"etapa 3", 3, true}}) {
    SCOPED_TRACE(c.nome);
    encerrou = 0;
    // Clears the model so a run from the previous case does not carry over.
    estado->clearDiagnosticsModel();
    corrida(c.etapa);
    // A previous case left the window hidden in the tray.
    janela->show();
    ASSERT_TRUE(esperarAte([&] { return janela->isVisible(); }));
    janela->close();
    drenar();
    if (c.termina) {
      EXPECT_EQ(encerrou, 1);
      EXPECT_FALSE(janela->isVisible());
      EXPECT_FALSE(bandeja->visivel());
      continue;
    }
    // A close by the window system asks as the caption's "Fechar" does, on view; a second one
    // meanwhile asks nothing more.
    ASSERT_TRUE(esperarAte([&] { return pergunta() != nullptr; }));
    // A second close while the question is up must not add a dialog or a closing screen.
    janela->close();
    drenar();
    const auto dialogos = app.nav->findChildren<DiagnosticoEmAndamentoDialog*>();
    EXPECT_EQ(std::count_if(dialogos.cbegin(), dialogos.cend(), [](const QWidget* d) { return d->isVisible(); }), 1);
    EXPECT_EQ(app.nav->nomes().count(QStringLiteral("/splashscreen/fechando")), 1);
    EXPECT_TRUE(janela->isVisible());
    EXPECT_FALSE(bandeja->visivel());
    EXPECT_EQ(encerrou, 0);
    // "Manter" hides the window behind the tray icon without ending the app.
    pergunta()->manter()->click();
    ASSERT_TRUE(esperarAte([&] { return bandeja->visivel(); }));
    EXPECT_FALSE(janela->isVisible());
    EXPECT_EQ(encerrou, 0);
    // The next case starts with no icon.
    bandeja->remover();
  }
}

TEST_F(JanelaEBandeja, TrayIconHasItsTooltipAndMenu) {
  corrida(1);
  ASSERT_NO_FATAL_FAILURE(fecharEManter());
  ASSERT_TRUE(bandeja->visivel());
  EXPECT_EQ(bandeja->dica, QStringLiteral("Cloud Norvale"));
  EXPECT_FALSE(bandeja->icone.isNull());
  ASSERT_EQ(bandeja->itens.size(), 3);
  EXPECT_EQ(bandeja->itens[0].chave, QStringLiteral("show_app"));
  EXPECT_EQ(bandeja->itens[0].texto, QStringLiteral("Abrir"));
  // The middle entry has an empty key, unlike the two choosable ones.
  EXPECT_TRUE(bandeja->itens[1].chave.isEmpty());
  EXPECT_EQ(bandeja->itens[2].chave, QStringLiteral("exit_app"));
  EXPECT_EQ(bandeja->itens[2].texto, QStringLiteral("Sair"));
}

TEST_F(JanelaEBandeja, WithoutATrayManterKeepsTheWindowOnView) {
  bandeja->existe = false;
  corrida(1);
  ASSERT_NO_FATAL_FAILURE(fecharEManter());
  EXPECT_EQ(encerrou, 0);
  EXPECT_FALSE(bandeja->visivel());
  EXPECT_TRUE(janela->isVisible());
  EXPECT_FALSE(janela->isMinimized());
  // Without a tray, the closing screen is gone and the window is back at the working size.
  EXPECT_FALSE(app.nav->nomes().contains(QStringLiteral("/splashscreen/fechando")));
  EXPECT_EQ(janela->size(), tamanhoTrabalho());
}

TEST_F(JanelaEBandeja, AbrirBringsTheWindowBackWithoutTheIcon) {
  corrida(1);
  ASSERT_NO_FATAL_FAILURE(fecharEManter());
  ASSERT_FALSE(janela->isVisible());
  // The show item brings the window back and takes the icon away.
  bandeja->escolher("show_app");
  ASSERT_TRUE(esperarAte([&] { return janela->isVisible(); }));
  EXPECT_FALSE(bandeja->visivel());
  EXPECT_EQ(encerrou, 0);
}

TEST_F(JanelaEBandeja, SairAsksAndCancelarKeepsTheAppInTheTray) {
  corrida(1);
  ASSERT_NO_FATAL_FAILURE(fecharEManter());
  confirmacao->fechar = false;
  bandeja->escolher("exit_app");
  // Waits for both the answer and the icon coming back after "Cancelar".
  ASSERT_TRUE(esperarAte([&] { return confirmacao->perguntas == 1 && bandeja->visivel(); }));
  // False means the icon was taken away before the question was asked.
  EXPECT_FALSE(confirmacao->bandejaAoPerguntar);
  EXPECT_FALSE(janela->isVisible());
  EXPECT_EQ(encerrou, 0);
  EXPECT_EQ(confirmacao->ultima.titulo, QStringLiteral("Deseja realmente fechar o Cloud Norvale?"));
  EXPECT_EQ(confirmacao->ultima.texto,
            QStringLiteral("Ao fechar o Cloud Norvale, os processos de verificação do diagnostics não serão concluídos."));
  EXPECT_EQ(confirmacao->ultima.tituloJanela, QStringLiteral("Cloud Norvale"));
  EXPECT_EQ(confirmacao->ultima.aceitar, QStringLiteral("Fechar"));
  EXPECT_EQ(confirmacao->ultima.recusar, QStringLiteral("Cancelar"));
}

TEST_F(JanelaEBandeja, SairThenFecharEndsEvenWhileARunGoesOn) {
  corrida(1);
  ASSERT_NO_FATAL_FAILURE(fecharEManter());
  confirmacao->fechar = true;
  bandeja->escolher("exit_app");
  ASSERT_TRUE(esperarAte([&] { return encerrou == 1; }));
  EXPECT_FALSE(bandeja->visivel());
  // Once ended, a later close request is not decided again.
  EXPECT_FALSE(WindowManagerRoute::preventClose(janela));
}

TEST_F(JanelaEBandeja, ClosingScreenWithNoRunEndsTheAppOnce) {
  int dialogos = 0;
  // Counts dialog openings instead of showing them; with no run it must stay at zero.
  FechandoSplashView::definirDiagnosticoEmAndamentoDialog([&](QWidget*) { ++dialogos; });
  app.nav->pushNamedAndRemoveAll(QStringLiteral("/splashscreen/fechando"));
  auto* tela = qobject_cast<FechandoSplashView*>(app.nav->topo());
  ASSERT_NE(tela, nullptr);
  EXPECT_EQ(tela->status(), QStringLiteral("Fechando…"));
  ASSERT_TRUE(esperarAte([&] { return encerrou > 0; }));
  // Extra events would surface a second end call here.
  drenar();
  EXPECT_EQ(encerrou, 1);
  EXPECT_EQ(dialogos, 0);
  EXPECT_EQ(janela->size(), tamanhoFechamento());
  EXPECT_EQ(tela->status(), QStringLiteral("Encerrando recursos…"));
}

TEST_F(JanelaEBandeja, ClosingFlowWritesItsStepsToTheSessionLog) {
  QTemporaryDir dados;
  // Points the log's data folder at the temporary folder, with the application name as its
  // subfolder.
  qputenv("XDG_DATA_HOME", dados.path().toUtf8());
  QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
  RegistroLog& log = RegistroLog::instancia();
  log.ativo = true;
  aguardar(log.inicializar());
  app.nav->pushNamedAndRemoveAll(QStringLiteral("/splashscreen/fechando"));
  ASSERT_TRUE(esperarAte([&] { return encerrou > 0; }));
  aguardar(log.flush());
  QFile f(dados.path() + QStringLiteral("/cloudnorvale/logs/astrel 3.log"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringList mensagens;
  for (const QString& linha : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
    // Keeps info lines only: the level tag sits at column 24 and the message starts at column 30.
    if (linha.mid(24, 5) == QLatin1String("[INF]")) mensagens << linha.mid(30);
  }
  // Closed and switched off before the checks, so no other test writes to this log.
  aguardar(log.fechar());
  log.ativo = false;
  EXPECT_EQ(mensagens, QStringList({"Fechando app", "Definindo tamanho do app", "Centralizando app",
                                    "Pegou dados do diagnóstico", "App fechou"}));
}

TEST_F(JanelaEBandeja, ClosingDuringARunAsksOnViewAndManterBringsTheRunBackBeforeTheTray) {
  corrida(1);
  app.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico"));
  // Opened from the diagnostics screen, so that "Manter" has a screen to go back to.
  WindowManagerRoute::abrirTelaDeFechamento(app.nav);
  auto* tela = qobject_cast<FechandoSplashView*>(app.nav->findChildren<FechandoSplashView*>().value(0));
  ASSERT_NE(tela, nullptr);
  ASSERT_TRUE(esperarAte([&] { return pergunta() != nullptr; }));
  drenar();
  // With a run on, the closing screen shows this status, not "Fechando…".
  EXPECT_EQ(tela->status(), QStringLiteral("Finalizando…"));
  EXPECT_TRUE(janela->isVisible());
  EXPECT_FALSE(bandeja->visivel());
  EXPECT_EQ(janela->size(), tamanhoFechamento());

  pergunta()->manter()->click();
  ASSERT_TRUE(esperarAte([&] { return bandeja->visivel(); }));
  drenar();
  // The screen the close was asked from, at the working size, waits in the tray.
  EXPECT_EQ(app.nav->nomes(), QStringList({QStringLiteral("/diagnostico")}));
  EXPECT_EQ(janela->size(), tamanhoTrabalho());
  EXPECT_FALSE(janela->isVisible());
  EXPECT_EQ(encerrou, 0);

  bandeja->escolher("show_app");
  ASSERT_TRUE(esperarAte([&] { return janela->isVisible(); }));
  drenar();
  EXPECT_EQ(app.nav->nomes(), QStringList({QStringLiteral("/diagnostico")}));
  EXPECT_EQ(janela->size(), tamanhoTrabalho());
}

TEST_F(JanelaEBandeja, EnviarDiagnosticoKeepsTheWindowForTheResult) {
  corrida(1);
  app.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico"));
  WindowManagerRoute::abrirTelaDeFechamento(app.nav);
  ASSERT_TRUE(esperarAte([&] { return pergunta() != nullptr; }));
  pergunta()->enviar()->click();
  // The wait ends when the window is back at the working size for the result.
  ASSERT_TRUE(esperarAte([&] { return janela->size() == tamanhoTrabalho(); }));
  drenar();
  // Sending moves the run on to at least the reporting stage.
  EXPECT_GE(estado->diagnosticsModel()->etapa, static_cast<int>(DiagnosticsModel::Relatando));
  EXPECT_FALSE(app.nav->nomes().contains(QStringLiteral("/splashscreen/fechando")));
  EXPECT_TRUE(janela->isVisible());
  EXPECT_FALSE(bandeja->visivel());
  EXPECT_EQ(encerrou, 0);
}

TEST_F(JanelaEBandeja, BackFromTheTrayAfterTheResultOpenedKeepsTheResult) {
  corrida(1);
  ASSERT_NO_FATAL_FAILURE(fecharEManter());
  ASSERT_TRUE(esperarAte([&] { return bandeja->visivel(); }));
  // The report ended while the app was in the tray and opened its result screen.
  estado->diagnosticsModel()->etapa = DiagnosticsModel::Finalizado;
  // Stands in for the result screen being opened while the window is hidden.
  app.nav->pushNamed(QStringLiteral("/diagnostico/finalizado"));
  bandeja->escolher("show_app");
  ASSERT_TRUE(esperarAte([&] { return janela->isVisible(); }));
  drenar();
  // The result screen, not the screen the close came from, stays on top after coming back.
  EXPECT_EQ(app.nav->nomes().value(app.nav->count() - 1), QStringLiteral("/diagnostico/finalizado"));
  EXPECT_EQ(janela->size(), tamanhoTrabalho());
}

}  // namespace
