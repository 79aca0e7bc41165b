// Screen frame: sidebar items and their active rule, link-quality box, caption controls.
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "platform/window_control.h"
#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "models/diagnostics_model.h"
#include "routes/widget_update_route.h"
#include "ui_helpers.h"
#include "views/cloud_norvale.h"
#include "widget/layout/estaticas_conexao_widget.h"
#include "widget/layout/layout_widget.h"
#include "widget/layout/sidebar_widget.h"
#include "widget/layout/top_bar_widget.h"

using namespace teste_ui;

namespace {

// Counts minimise and move requests. sistemaMove is what iniciarMovimento answers, so a test can
// take the path where the window system does not move the window.
class WindowControlFalso : public WindowControl {
 public:
  int minimizados = 0;
  int movimentos = 0;
  bool sistemaMove = true;
  void minimizar(QWidget*) override { ++minimizados; }
  bool iniciarMovimento(QWidget*) override {
    ++movimentos;
    return sistemaMove;
  }
};

class Moldura : public ::testing::Test {
 protected:
  // falso is taken before ownership moves, because afterwards the fixture holds the fake only
  // through this non-owning pointer.
  void SetUp() override {
    auto f = std::make_unique<WindowControlFalso>();
    falso = f.get();
    // definir hands back the control it replaces. TearDown puts it back after the app closes.
    anterior = WindowControl::definir(std::move(f));
    // The accesses screen stays only while the state holds an access.
    app.abrir(estadoCom({umAcesso()}));
    nav = app.nav;
  }
  void TearDown() override {
    app.fechar();
    WindowControl::definir(std::move(anterior));
  }
  // qobject_cast gives nullptr when the top of the stack is not a framed page, such as a dialog.
  LayoutWidget* frameDoTopo() const { return qobject_cast<LayoutWidget*>(nav->topo()); }
  // Titles of the active sidebar items, in the sidebar's order.
  QStringList ativos(LayoutWidget* frame) const {
    QStringList r;
    for (auto* i : frame->sidebar()->itens()) {
      if (i->ativo()) r << i->titulo();
    }
    return r;
  }

  std::unique_ptr<WindowControl> anterior;
  WindowControlFalso* falso = nullptr;
  Raiz app;
  Navigator* nav = nullptr;
};

TEST(RegraDoItem, SubstringDaRotaDaPagina) {
  const QStringList acessos{"/acessos", "/novo-acesso"};
  const QStringList diag = diagnosticoRotas(std::nullopt);
  struct Caso {
    const char* rota;
    QStringList rotas;
    bool ativo;
  };
  // A route is active when it contains one of the item's routes: "/senha/atualizar" matches
  // "/senha". An empty route matches none, and "/acessos" matches nothing among the diagnostic
  // routes.
  const std::vector<Caso> casos = {
      {"/acessos", acessos, true},          {"/novo-acesso", acessos, true},
      {"/suporte", acessos, false},         {"", acessos, false},
      {"/senha/atualizar", {"/senha"}, true}, {"/senha/entrar", {"/senha"}, true},
      {"/diagnostico/finalizado", diag, true}, {"/diagnostico", diag, true},
      {"/acessos", diag, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota);
    EXPECT_EQ(isItemActive(QString::fromUtf8(c.rota), c.rotas), c.ativo);
  }
}

TEST(RegraDoItem, AlvoDoDiagnosticoPorEtapa) {
  const QStringList aviso{"/diagnostico/disclaimer", "/diagnostico"};
  const QStringList corrida{"/diagnostico", "/diagnostico"};
  // Only stage 1, a run in progress, starts the list with "/diagnostico". No run and stages 0, 2
  // and 3 start it with the notice, "/diagnostico/disclaimer", which is the route the item pushes.
  EXPECT_EQ(diagnosticoRotas(std::nullopt), aviso);
  EXPECT_EQ(diagnosticoRotas(0), aviso);
  EXPECT_EQ(diagnosticoRotas(1), corrida);
  EXPECT_EQ(diagnosticoRotas(2), aviso);
  EXPECT_EQ(diagnosticoRotas(3), aviso);
}

TEST(CaixaDeQualidade, FormatosECores) {
  // Point separator whatever the locale.
  const QLocale antes;
  // German uses a decimal comma, so this checks that formatTaxa ignores the default locale. 99.26
  // rounds to one decimal, 99.3. The default is restored before the other checks.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(formatTaxa(99.26), "99.3%");
  EXPECT_EQ(formatTaxa(100), "100.0%");
  EXPECT_EQ(formatTaxa(0), "0.0%");
  QLocale::setDefault(antes);
  EXPECT_EQ(formatLatencia(57), "57ms");
  EXPECT_EQ(formatLatencia(0), "0ms");

  // Levels 1 to 4 each have an ARGB colour. 0, 5 and no level give no colour.
  EXPECT_EQ(qualityColour(1), 0xFF9C0000u);
  EXPECT_EQ(qualityColour(2), 0xFFBD9400u);
  EXPECT_EQ(qualityColour(3), 0xFF085294u);
  EXPECT_EQ(qualityColour(4), 0xFF397B21u);
  EXPECT_FALSE(qualityColour(0));
  EXPECT_FALSE(qualityColour(5));
  EXPECT_FALSE(qualityColour(std::nullopt));
}

TEST(CaixaDeQualidade, SemRelatorioECom) {
  EstaticasConexaoWidget caixa;
  // No report: the captions with empty values, no colour.
  EXPECT_EQ(caixa.linhaTaxa()->text(), "<b>Taxa de sucesso: </b>");
  EXPECT_EQ(caixa.linhaLatencia()->text(), "<b>Média de latência: </b>");
  EXPECT_EQ(caixa.linhaQualidade()->text(), "<b>Qualidade: </b><b></b>");
  EXPECT_FALSE(caixa.corQualidade());
  EXPECT_NE(caixa.findChildren<QLabel*>().front()->text().indexOf("Estatíscas de conexão"), -1);

  // Level 3 maps to 0xFF085294, which the span writes as #085294 without the alpha byte. 99.26
  // shows as 99.3%.
  caixa.mostrar(QualidadeConexao{99.26, 57, 3, QStringLiteral("média")});
  EXPECT_EQ(caixa.linhaTaxa()->text(), "<b>Taxa de sucesso: </b>99.3%");
  EXPECT_EQ(caixa.linhaLatencia()->text(), "<b>Média de latência: </b>57ms");
  EXPECT_EQ(caixa.corQualidade(), 0xFF085294u);
  EXPECT_EQ(caixa.linhaQualidade()->text(), "<b>Qualidade: </b><span style=\"color:#085294\"><b>média</b></span>");

  // A label from outside is text, not markup.
  caixa.mostrar(QualidadeConexao{1, 2, 9, QStringLiteral("<i>x</i>")});
  // Level 9 has no colour, so the span is left out, and the label's angle brackets are escaped.
  EXPECT_FALSE(caixa.corQualidade());
  EXPECT_EQ(caixa.linhaQualidade()->text(), "<b>Qualidade: </b><b>&lt;i&gt;x&lt;/i&gt;</b>");
}

TEST_F(Moldura, ItemAtivoPorRotaDaPaginaQueTemAMoldura) {
  struct Caso {
    const char* rota;
    QStringList ativos;
  };
  const std::vector<Caso> casos = {
      {"/acessos", {"Acessos"}},
      {"/novo-acesso", {"Acessos"}},
      {"/suporte", {"Suporte"}},
      {"/diagnostico/disclaimer", {"Diagnóstico"}},
      {"/diagnostico", {"Diagnóstico"}},
      {"/diagnostico/finalizado", {"Diagnóstico"}},
      {"/senha", {"PIN"}},
      {"/senha/habilitar", {"PIN"}},
      {"/senha/atualizar", {"PIN"}},
      {"/senha/desabilitar", {"PIN"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota);
    nav->pushNamed(QString::fromUtf8(c.rota));
    LayoutWidget* frame = frameDoTopo();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(ativos(frame), c.ativos);
  }

  // A page without a route name activates none.
  auto* semNome = new LayoutWidget(new QWidget, QStringLiteral("Sem nome"));
  nav->push(semNome);
  EXPECT_TRUE(ativos(semNome).isEmpty());

  // The frame follows its own page, not the top of the stack: a dialog or a page above it
  // does not change it when it shows again.
  nav->pushNamed("/suporte");
  LayoutWidget* suporte = frameDoTopo();
  // A dialog on top makes frameDoTopo null, so the check uses the frame kept from before.
  nav->pushDialog(new QLabel("x"), false);
  EXPECT_EQ(ativos(suporte), QStringList{"Suporte"});
  nav->pushNamed("/senha");
  nav->pop();
  nav->pop();
  drenar();
  // Emitting changed makes the frame reevaluate its item after the pages above it are gone.
  Q_EMIT nav->estado()->changed();
  EXPECT_EQ(ativos(suporte), QStringList{"Suporte"});
}

TEST_F(Moldura, PressionarUmItemEmpilhaSuaPrimeiraRota) {
  nav->pushNamedAndRemoveAll("/novo-acesso");
  QTest::mouseClick(frameDoTopo()->sidebar()->item("Acessos"), Qt::LeftButton);
  // The item pushes the first of its routes ("/acessos") on top of the current page; it does not
  // replace the stack.
  EXPECT_EQ(nav->nomes(), (QStringList{"/novo-acesso", "/acessos"}));

  nav->pushNamedAndRemoveAll("/diagnostico/finalizado");
  ItemSidebarWidget* diag = frameDoTopo()->sidebar()->item("Diagnóstico");
  EXPECT_TRUE(diag->ativo());
  QTest::mouseClick(diag, Qt::LeftButton);
  // No diagnostic run is set, so the item pushes the notice, even from the finished page.
  EXPECT_EQ(nav->nomes(), (QStringList{"/diagnostico/finalizado", "/diagnostico/disclaimer"}));
  // Pressing the active item pushes its route again.
  QTest::mouseClick(frameDoTopo()->sidebar()->item("Diagnóstico"), Qt::LeftButton);
  EXPECT_EQ(nav->nomes().last(), "/diagnostico/disclaimer");
  // The stack grows to three pages, not two, because the repeated route is pushed again.
  EXPECT_EQ(nav->count(), 3);

  QTest::mouseClick(frameDoTopo()->sidebar()->item("PIN"), Qt::LeftButton);
  QTest::mouseClick(frameDoTopo()->sidebar()->item("Suporte"), Qt::LeftButton);
  // mid(3) skips the three pages pushed before.
  EXPECT_EQ(nav->nomes().mid(3), (QStringList{"/senha", "/suporte"}));
}

TEST_F(Moldura, AtualizarAcessosChamaODialogoDeAtualizacaoComOContexto) {
  nav->pushNamed("/acessos");
  QWidget* contexto = nullptr;
  // The hook is static, so it is cleared at the end; otherwise a later press would call a lambda
  // that holds a reference to this test's local.
  SidebarWidget::definirAtualizarAcessos([&](QWidget* c) { contexto = c; });
  QPushButton* botao = frameDoTopo()->sidebar()->botaoAtualizar();
  EXPECT_EQ(botao->text(), "ATUALIZAR ACESSOS");
  QTest::mouseClick(botao, Qt::LeftButton);
  ASSERT_NE(contexto, nullptr);
  EXPECT_EQ(NavigationRoute::nomeDaRota(contexto), "/acessos");
  SidebarWidget::definirAtualizarAcessos({});
}

TEST_F(Moldura, FecharAbreSoATelaDeFechamentoEMinimizarMinimiza) {
  nav->pushNamed("/acessos");
  nav->pushNamed("/suporte");
  QSignalSpy sair(qApp, &QCoreApplication::aboutToQuit);
  QSignalSpy pilha(nav, &Navigator::pilhaMudou);
  CustomWindowCaption* caption = frameDoTopo()->topBar()->caption();
  QTest::mouseClick(caption->botaoMinimizar(), Qt::LeftButton);
  EXPECT_EQ(falso->minimizados, 1);
  // Minimising leaves the stack alone.
  EXPECT_EQ(pilha.count(), 0);

  QTest::mouseClick(caption->botaoFechar(), Qt::LeftButton);
  drenar();
  // Closing replaces the whole stack with the closing splash in one change and does not quit the
  // application yet.
  EXPECT_EQ(pilha.count(), 1);
  EXPECT_EQ(nav->nomes(), QStringList{"/splashscreen/fechando"});
  EXPECT_EQ(sair.count(), 0);
}

TEST_F(Moldura, ArrastarATopBarMoveAJanela) {
  nav->pushNamed("/acessos");
  CustomDragToMoveAreaWidget* area = frameDoTopo()->topBar()->areaArrasto();
  QWidget* aba = frameDoTopo()->topBar()->aba();
  const QPoint inicio = aba->mapTo(area, aba->rect().center());

  // The window system moves it: only asked once per drag.
  QTest::mousePress(area, Qt::LeftButton, {}, inicio);
  QTest::mouseMove(area, inicio + QPoint(1, 0));
  // A one-pixel move is below the drag distance, so no move is asked for.
  EXPECT_EQ(falso->movimentos, 0);  // below the drag distance
  QTest::mouseMove(area, inicio + QPoint(40, 10));
  QTest::mouseMove(area, inicio + QPoint(60, 10));
  QTest::mouseRelease(area, Qt::LeftButton, {}, inicio + QPoint(60, 10));
  // Two moves past the distance still make one request.
  EXPECT_EQ(falso->movimentos, 1);

  // No window manager: the frame follows the pointer itself.
  falso->sistemaMove = false;
  const QPoint antes = app.raiz->pos();
  QTest::mousePress(area, Qt::LeftButton, {}, inicio);
  QTest::mouseMove(area, inicio + QPoint(30, 20));
  QTest::mouseRelease(area, Qt::LeftButton, {}, inicio + QPoint(30, 20));
  EXPECT_EQ(falso->movimentos, 2);
  EXPECT_EQ(app.raiz->pos(), antes + QPoint(30, 20));
}

}  // namespace

namespace {

TEST_F(Moldura, DiagnosticoVaiDiretoParaACorridaEnquantoElaRoda) {
  nav->pushNamedAndRemoveAll("/diagnostico/finalizado");
  auto run = std::make_shared<DiagnosticsModel>(QStringLiteral("Ana"), QStringLiteral("Empresa"), QString(), QString(),
                                                QDateTime::currentDateTime().addSecs(3600), InfosModel{}, InfosModel{},
                                                InfosModel{}, InfosModel{}, InfosModel{});
  aguardar(nav->estado()->setDiagnosticsModel(run));
  // The model starts at stage 1, a running run, which sends the item straight to "/diagnostico".
  ASSERT_EQ(run->etapa, 1);
  QTest::mouseClick(frameDoTopo()->sidebar()->item("Diagnóstico"), Qt::LeftButton);
  EXPECT_EQ(nav->nomes().last(), "/diagnostico");

  // Once the run is no longer running, the notice comes first again.
  run->etapa = 3;
  // notifyListeners lets the sidebar see stage 3, so the notice comes first again. The model is
  // cleared at the end so it does not reach later tests.
  nav->estado()->notifyListeners();
  QTest::mouseClick(frameDoTopo()->sidebar()->item("Diagnóstico"), Qt::LeftButton);
  EXPECT_EQ(nav->nomes().last(), "/diagnostico/disclaimer");
  nav->estado()->clearDiagnosticsModel();
}

TEST_F(Moldura, CaixaMostraOsRelatoriosDoTrabalhadorDeQualidade) {
  // The link-quality worker pings the public host address: loopback here.
  qputenv("CLOUDNORVALE_PUBLIC_HOST", "127.0.0.1");
  nav->pushNamedAndRemoveAll("/acessos");
  EstaticasConexaoWidget* caixa = frameDoTopo()->sidebar()->estatisticas();
  // Empty until the worker reports.
  EXPECT_EQ(caixa->linhaTaxa()->text(), "<b>Taxa de sucesso: </b>");
  aguardar(nav->estado()->setConnectionModel());
  // Waits up to 15 s for the worker's first report. The box then shows the same formatting and
  // colour as the free functions tested above.
  ASSERT_TRUE(esperarAte([&] { return nav->estado()->connectionModel().infos.has_value(); }, 15000));
  const auto infos = *nav->estado()->connectionModel().infos;
  EXPECT_EQ(caixa->linhaTaxa()->text(), "<b>Taxa de sucesso: </b>" + formatTaxa(infos.taxaSucesso));
  EXPECT_EQ(caixa->linhaLatencia()->text(), "<b>Média de latência: </b>" + formatLatencia(infos.mediaLatencia));
  EXPECT_EQ(caixa->corQualidade(), qualityColour(infos.qualidade.first));
}

}  // namespace
