// Diagnostics screens: the notice and its access choice, the run screen's start in each case of
// the address tests, the phone filter, pre-filling, the end-time text on a fake clock, the run
// view by stage and the wait for the report, the live figures, the result screen and the
// in-progress dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include <qcoro/qcorotimer.h>

#include <QTimer>

#include <gtest/gtest.h>

#include "fake_probe.h"
#include "platform/system_inventory.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "scoped_env.h"
#include "telas_helpers.h"
#include "ui_helpers.h"
#include "views/diagnostico/dados_diagnostico_view.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/diagnostico/diagnostico_finalizado_view.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/diagnostico/disclaimer_diagnostico_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/spinner.h"
#include "widget/tema.h"

using namespace teste_ui;
using Probe = fake::FakeProbe;

namespace {

// These three targets get different addresses so the fake probe can answer each one on its own.
// The run-start test expects the run to carry these same addresses, so the screen's targets follow
// the variables the fixture sets.
constexpr const char* kGateway = "127.0.0.1";
constexpr const char* kGoogle = "127.0.0.2";
constexpr const char* kNorvale = "127.0.0.3";

// An inventory that records the classes asked for, from whichever thread asks.
class InventarioFalso : public SystemInventory {
 public:
  // Each call records the class under the lock before answering, so pedidas() keeps the order of
  // the requests even when a worker thread makes them. Win32_Printer gets a two-line record with a
  // status. Every other class gets a single "Name : <class> 1" line.
  QStringList instancias(const QString& classe) override {
    std::lock_guard t(_m);
    _pedidas << classe;
    if (classe == QLatin1String("Win32_Printer")) return {QStringLiteral("Name   : PDF\r\nStatus : Unknown\r\n")};
    return {QStringLiteral("Name : ") + classe + QStringLiteral(" 1\r\n")};
  }
  // Returns a copy taken under the same lock, so a test may read it while a run is still asking
  // for classes.
  QStringList pedidas() const {
    std::lock_guard t(_m);
    return _pedidas;
  }

 private:
  // mutable so that the const pedidas() can still lock it.
  mutable std::mutex _m;
  QStringList _pedidas;
};

// Echoes that answer only once released (bounded), to see the screen while its tests run.
class ProbeComPortao : public EchoProbe {
 public:
  // Blocks the calling thread until abrir() sets the flag or ten seconds pass, then answers
  // Respondido with 2 either way. The address, timeout and stop token are not used, so a stop
  // request does not end the wait early.
  Resultado echo(const QString&, std::chrono::milliseconds, std::stop_token) override {
    std::unique_lock t(_m);
    _cv.wait_for(t, std::chrono::seconds(10), [this] { return _aberto; });
    return {Resultado::Tipo::Respondido, 2, {}};
  }
  // The flag is set under the lock before notifying, so a waiter that checks the predicate after
  // this sees it set and does not sleep again. A second call changes nothing.
  void abrir() {
    std::lock_guard t(_m);
    _aberto = true;
    _cv.notify_all();
  }
  // Destruction opens the gate too, so a test that never calls abrir() does not leave echoes
  // waiting out the ten seconds.
  ~ProbeComPortao() override { abrir(); }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _aberto = false;
};

// conta is "conta-" plus the id, so id "2" gives "conta-2". Passing nullopt leaves the user or
// trading name unset, as the pre-filling test does for the user.
Acesso acesso(const QString& id, std::optional<QString> usuario, std::optional<QString> fantasia) {
  Acesso a;
  a.id = id;
  a.nomeUsuario = std::move(usuario);
  a.fantasia = std::move(fantasia);
  a.conta = QStringLiteral("conta-") + id;
  return a;
}

// Drops the label and the two characters after it. For a text "Label: 7ms" with label "Label" this
// yields "7ms", provided the text is the label, a two-character separator, then the value.
QString valorDe(const ItemDadosDiagnosticoWidget* item) { return item->texto().mid(item->rotulo().size() + 2); }

// Reads the caption from the button's child only when that child is a QLabel. Any other child, or
// none, gives an empty string, so a caption check then fails instead of crashing.
QString legenda(BotaoPadraoWidget* b) {
  auto* l = qobject_cast<QLabel*>(b->child());
  return l != nullptr ? l->text() : QString();
}

// Each test gets its own probe and inventory installed as defaults, the three target hosts in the
// environment, and a route whose report step it can hold open.
class TelasDiagnostico : public ::testing::Test {
 protected:
  // Members are built in declaration order, so these variables are set before r builds the window
  // and are destroyed only after it.
  fake::ScopedEnv gateway{"CLOUDNORVALE_GATEWAY_HOST", kGateway};
  fake::ScopedEnv google{"CLOUDNORVALE_PUBLIC_HOST", kGoogle};
  fake::ScopedEnv norvale{"CLOUDNORVALE_SERVICE_HOST", kNorvale};
  // Shared so the fixture keeps a handle after SetUp installs it. Tests change its answers per
  // address with porEndereco or for all addresses through padrao.
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<InventarioFalso> inventario = std::make_shared<InventarioFalso>();
  // The report of a run: counted, and held until released.
  std::shared_ptr<int> relatorios = std::make_shared<int>(0);
  // Starts true so a report ends at once. Tests that want to watch the Relatando stage set it to
  // false first, and back to true to let geraLogs return.
  std::shared_ptr<bool> liberarRelatorio = std::make_shared<bool>(true);
  // Declared last, so it is built after the environment and the fakes exist.
  Raiz r;

  // Installed before any screen opens, so every address test and inventory query a test causes
  // goes to these fakes.
  void SetUp() override {
    EchoProbe::definirPadrao(probe);
    SystemInventory::definirPadrao(inventario);
  }
  // The window is closed before the defaults are cleared and the clock function is emptied, so
  // open screens go away first and a fake clock set by one test is not left in place for the next.
  void TearDown() override {
    r.fechar();
    EchoProbe::definirPadrao(nullptr);
    SystemInventory::definirPadrao(nullptr);
    DiagnosticoView::definirRelogio({});
  }

  // A state with `acessos` (the first selected) whose runs start no ping worker.
  // `removidos`: the removed list it reads, when the test changes it.
  WidgetUpdateRoute* novoEstado(QList<Acesso> acessos = {},
                                std::shared_ptr<QStringList> removidos = std::make_shared<QStringList>()) {
    // Each getConexaoCloud call returns a copy of this data, so every refresh sees the same
    // accesses. The validity is set to the moment the state is built.
    auto dados = std::make_shared<ConexaoCloudUpdate>();
    dados->acessos = acessos;
    dados->validade = QDateTime::currentDateTime();
    WidgetUpdateRoute::Servicos s;
    // Reads the shared list when called, not when built, so a test that edits `removidos` and
    // calls getAcess() again gets the new removed list.
    s.blackList = [removidos]() -> QCoro::Task<QStringList> { co_return *removidos; };
    s.getConexaoCloud = [dados]() -> QCoro::Task<ConexaoCloudUpdate> { co_return ConexaoCloudUpdate(*dados); };
    // Returns an empty pointer, so a run started here sends no real pings; its figures are only
    // what a test sets.
    s.initComputePing = [](WidgetUpdateRoute::AlvoPing, ComputesModel) { return std::shared_ptr<DiagnosticsWorker>(); };
    // Counts each report, then checks the release flag every 20 ms for at most 500 rounds. A held
    // report therefore ends on its own after about 10 seconds (500 × 20 ms).
    s.geraLogs = [n = relatorios, liberar = liberarRelatorio](std::shared_ptr<DiagnosticsModel>) -> QCoro::Task<void> {
      ++*n;
      for (int i = 0; i < 500 && !*liberar; ++i) {
        QCoro::Task<void> pausa = QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await pausa;
      }
    };
    auto* estado = new WidgetUpdateRoute(s);
    // The access list must finish loading before selectAcess, or there is nothing to select from.
    aguardar(estado->getAcess());
    // With an empty list nothing is selected, which the notice and form tests for no accesses rely
    // on.
    estado->selectAcess(acessos.isEmpty() ? std::nullopt : std::optional<Acesso>(acessos.first()));
    return estado;
  }

  // Goes through the navigator, so it returns whatever state r currently has open.
  WidgetUpdateRoute* estado() const { return r.nav->estado(); }

  // Opens the run screen (with `a` as the chosen access) and waits for its address tests.
  DiagnosticoView* abrirDiagnostico(std::optional<Acesso> a = std::nullopt, bool esperarTestes = true) {
    QVariantMap args;
    if (a) args.insert(QStringLiteral("acesso"), QVariant::fromValue(*a));
    r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico"), args);
    drenar();
    auto* v = naPagina<DiagnosticoView>(r.nav);
    // ASSERT_* may only be used in functions returning void, so this helper reports with EXPECT_*
    // and leaves the caller to assert on a null result.
    EXPECT_NE(v, nullptr);
    if (v != nullptr && esperarTestes) {
      EXPECT_TRUE(esperarAte([v] { return v->pronto(); }));
    }
    return v;
  }

  // A run in the state, as the form would start it, from `inicio` to `fim`.
  std::shared_ptr<DiagnosticsModel> iniciarRun(const QDateTime& inicio, const QDateTime& fim) {
    auto run = std::make_shared<DiagnosticsModel>(
        QStringLiteral("ana"), QStringLiteral("ACME"), QStringLiteral("11 5555"), QStringLiteral("a@acme.invalid"), fim,
        InfosModel{}, InfosModel{}, InfosModel{.endereco = QString::fromLatin1(kGateway)},
        InfosModel{.endereco = QString::fromLatin1(kGoogle)}, InfosModel{.endereco = QString::fromLatin1(kNorvale)});
    // The start is set after construction. With inicio at 9:00 and fim at 10:00 the run spans one
    // hour, which the run-view test measures its bar against.
    run->dataInicial = inicio;
    // Hands the run to the state and waits until the state holds it, before any screen is opened
    // on it.
    aguardar(estado()->setDiagnosticsModel(run));
    return run;
  }

  // Fills only phone and e-mail, since company and user come from the access in the tests that use
  // it.
  void preencherContato(DiagnosticoView* v) {
    digitar(v->telefone(), QStringLiteral("+55 (11) 91234-5678"));
    digitar(v->email(), QStringLiteral("ana@acme.invalid"));
  }
};

// ---- notice ----

TEST_F(TelasDiagnostico, AvisoEscolheOAcessoQueIdentificaORelatorio) {
  // Two accesses give the drop-down a choice. novoEstado selects the first one.
  const Acesso primeiro = acesso("1", QStringLiteral("ana"), QStringLiteral("ACME"));
  const Acesso segundo = acesso("2", QStringLiteral("bia"), QStringLiteral("Oficina"));
  r.abrir(novoEstado({primeiro, segundo}));
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  drenar();
  auto* aviso = naPagina<DisclaimerDiagnosticoView>(r.nav);
  ASSERT_NE(aviso, nullptr);
  QStringList textos;
  // Gathers the text of every label, so the wording checks do not depend on which label holds
  // which sentence.
  for (QLabel* l : aviso->findChildren<QLabel*>()) textos << l->text();
  EXPECT_TRUE(textos.contains(QStringLiteral("Aviso de Diagnóstico de Rede")));
  EXPECT_TRUE(textos.join(' ').contains(QStringLiteral("<b>nome, telefone e e-mail</b>")));
  EXPECT_TRUE(textos.join(' ').contains(QStringLiteral("<b>Selecione o seu usuário para continuar.</b>")));

  // The selected access is the first choice; the drop-down changes it.
  ASSERT_NE(aviso->dropdown(), nullptr);
  EXPECT_TRUE(aviso->selecao()->isVisible());
  EXPECT_EQ(aviso->acesso(), primeiro);
  ASSERT_NE(aviso->dropdown()->botaoAbrir(), nullptr);
  EXPECT_EQ(aviso->dropdown()->botaoAbrir()->toolTip(), QStringLiteral("Trocar acesso"));
  // The list is opened through its button first, as a user would, before row 1, the second access,
  // is picked.
  clicar(aviso->dropdown()->botaoAbrir());
  ASSERT_TRUE(aviso->dropdown()->popup()->isVisible());
  EXPECT_EQ(aviso->dropdown()->lista()->model()->rowCount(), 2);
  aviso->dropdown()->escolher(1);
  // A later notification keeps the choice.
  estado()->notifyListeners();
  EXPECT_EQ(aviso->acesso(), segundo);

  // Agreeing opens the run screen with the chosen access, which then fills company and user.
  clicar(aviso->concordar());
  drenar();
  EXPECT_EQ(r.nav->nomes().last(), QStringLiteral("/diagnostico"));
  auto* v = naPagina<DiagnosticoView>(r.nav);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->empresa()->controller()->text(), QStringLiteral("Oficina"));
  EXPECT_EQ(v->nome()->controller()->text(), QStringLiteral("bia"));
  // Waits for the address tests to end before TearDown closes the window. The outcome is not
  // checked here.
  esperarAte([v] { return v->pronto(); });
}

TEST_F(TelasDiagnostico, AvisoEsqueceOAcessoQueSaiuDaLista) {
  const Acesso primeiro = acesso("1", QStringLiteral("ana"), QStringLiteral("ACME"));
  const Acesso segundo = acesso("2", QStringLiteral("bia"), QStringLiteral("Oficina"));
  auto removidos = std::make_shared<QStringList>();
  // The test keeps its own pointer to the removed list so it can change it later.
  WidgetUpdateRoute* e = novoEstado({primeiro, segundo}, removidos);
  r.abrir(e);
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  drenar();
  auto* aviso = naPagina<DisclaimerDiagnosticoView>(r.nav);
  ASSERT_NE(aviso, nullptr);
  ASSERT_NE(aviso->dropdown(), nullptr);
  aviso->dropdown()->escolher(1);
  ASSERT_EQ(aviso->acesso(), segundo);

  // The chosen access leaves the list: the choice goes with it, and "Eu concordo" sends none.
  *removidos = QStringList{QStringLiteral("2")};
  // Reloading the accesses with "2" removed drops the second access from the state's list.
  aguardar(e->getAcess());
  drenar();
  ASSERT_EQ(e->acessos(), QList<Acesso>({primeiro}));
  EXPECT_EQ(aviso->acesso(), std::nullopt);
  clicar(aviso->concordar());
  drenar();
  auto* v = naPagina<DiagnosticoView>(r.nav);
  ASSERT_NE(v, nullptr);
  // With no access chosen, the run screen opens with an empty company.
  EXPECT_TRUE(v->empresa()->controller()->text().isEmpty());
  EXPECT_TRUE(esperarAte([v] { return v->pronto(); }));
}

TEST_F(TelasDiagnostico, AvisoSemAcessosNaoPedeEscolhaEAbreOFormularioVazio) {
  r.abrir(novoEstado());
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  drenar();
  auto* aviso = naPagina<DisclaimerDiagnosticoView>(r.nav);
  ASSERT_NE(aviso, nullptr);
  // With no accesses there is no drop-down at all, not just an empty one.
  EXPECT_EQ(aviso->dropdown(), nullptr);
  EXPECT_FALSE(aviso->selecao()->isVisible());
  clicar(aviso->concordar());
  drenar();
  auto* v = naPagina<DiagnosticoView>(r.nav);
  ASSERT_NE(v, nullptr);
  // Company and user stay editable, since no access supplies them.
  EXPECT_TRUE(v->empresa()->lineEdit()->isEnabled());
  EXPECT_TRUE(v->nome()->lineEdit()->isEnabled());
  EXPECT_TRUE(v->empresa()->controller()->text().isEmpty());
  esperarAte([v] { return v->pronto(); });
}

// ---- starting a run ----

TEST_F(TelasDiagnostico, IniciarSegundoOsTestesEOFormulario) {
  // One row per case. In these five cases a run starts only when all three targets answer and the
  // contact is filled, and the "Atenção" dialog appears only when none of them answers.
  const struct {
    const char* nome;
    bool gatewayResponde, googleResponde, norvaleResponde;
    bool preencher;
    bool iniciaRun;
    bool mostraAviso;
  } casos[] = {
      {"all answer, form valid", true, true, true, true, true, false},
      {"all answer, contact missing", true, true, true, false, false, false},
      {"gateway lost, others answer", false, true, true, true, false, false},
      {"only the service answers", false, false, true, true, false, false},
      {"none answers", false, false, false, true, false, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A fresh inventory per case, so pedidas() holds only the classes this case asked for.
    inventario = std::make_shared<InventarioFalso>();
    SystemInventory::definirPadrao(inventario);
    probe->porEndereco(QString::fromLatin1(kGateway), c.gatewayResponde ? Probe::respondido(2) : Probe::perdido());
    probe->porEndereco(QString::fromLatin1(kGoogle), c.googleResponde ? Probe::respondido(2) : Probe::perdido());
    probe->porEndereco(QString::fromLatin1(kNorvale), c.norvaleResponde ? Probe::respondido(2) : Probe::perdido());
    // Each case opens a new state and screen; r.fechar() at the end of the loop closes the
    // previous one.
    r.abrir(novoEstado({acesso("1", QStringLiteral("ana"), QStringLiteral("ACME"))}));
    DiagnosticoView* v = abrirDiagnostico(estado()->acesso());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Formulario);
    if (c.preencher) preencherContato(v);
    clicar(v->iniciar());
    if (c.iniciaRun) {
      // Waits until the state holds a run, since the start goes on after the click returns.
      ASSERT_TRUE(esperarAte([&] { return estado()->diagnosticsModel() != nullptr; }));
      drenar();
      const auto run = estado()->diagnosticsModel();
      EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);
      EXPECT_EQ(run->empresa, QStringLiteral("ACME"));
      EXPECT_EQ(run->usuario, QStringLiteral("ana"));
      EXPECT_EQ(run->telefoneContato, QStringLiteral("+55 (11) 91234-5678"));
      EXPECT_EQ(run->emailContato, QStringLiteral("ana@acme.invalid"));
      EXPECT_EQ(run->gateway.endereco, QString::fromLatin1(kGateway));
      EXPECT_EQ(run->google.endereco, QString::fromLatin1(kGoogle));
      EXPECT_EQ(run->norvale.endereco, QString::fromLatin1(kNorvale));
      // Printers first, then the hardware, class after class.
      EXPECT_EQ(inventario->pedidas(),
                (QStringList{"Win32_Printer", "Win32_Processor", "Win32_LogicalDisk", "Win32_PhysicalMemory",
                             "Win32_VideoController"}));
      EXPECT_FALSE(run->impressoras.linhas.isEmpty());
      EXPECT_TRUE(run->hardware.linhas.contains(QStringLiteral("Processador")));
      // Once started, the screen switches to the run view and offers to end the run early.
      EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Execucao);
      EXPECT_EQ(legenda(v->botaoFim()), QStringLiteral("Clique aqui para finalizar agora"));
    } else {
      // When no run should start, the test gives the screen 200 ms before checking that no run
      // exists and no inventory class was asked for.
      QTest::qWait(200);
      drenar();
      EXPECT_EQ(estado()->diagnosticsModel(), nullptr);
      EXPECT_TRUE(inventario->pedidas().isEmpty());
      EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Formulario);
      // Allows 3000 ms for the dialog when it is expected and only 100 ms when it is not, so the
      // cases without a dialog do not wait long.
      EXPECT_EQ(esperarDialogo(r.nav, QStringLiteral("Atenção"), c.mostraAviso ? 3000 : 100), c.mostraAviso);
      // The phone error shows exactly when the contact was left empty.
      EXPECT_EQ(v->telefone()->rotuloErro()->isVisible(), !c.preencher);
      if (!c.preencher) {
        EXPECT_EQ(v->telefone()->erro(), QStringLiteral("Telefone de contato é obrigatório."));
      }
    }
    r.fechar();
  }
}

TEST_F(TelasDiagnostico, TodosOsTestesFalhamAvisoEDepoisNovosTestes) {
  // Every address is lost, so all three status boxes end in "Falha".
  probe->padrao = Probe::perdido();
  r.abrir(novoEstado());
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->status()->norvale()->situacao()->text(), QStringLiteral("Falha"));
  EXPECT_EQ(v->status()->redeLocal()->situacao()->text(), QStringLiteral("Falha"));
  clicar(v->iniciar());
  ASSERT_TRUE(esperarDialogo(r.nav, QStringLiteral("Não é possível iniciar os testes,\nfaremos as verificações novamente.")));
  // Counts the addresses probed so far, to measure the retest that follows.
  const int antes = static_cast<int>(probe->enderecos().size());

  // Answers are switched to success before the dialog is closed, so the tests that closing starts
  // all pass.
  probe->padrao = Probe::respondido(3);
  fecharDialogoPadrao(r.nav);
  // Spinners until the new results arrive.
  ASSERT_TRUE(esperarAte([v] { return v->pronto(); }));
  // Closing the dialog probes exactly three more addresses, one per target.
  EXPECT_EQ(probe->enderecos().size(), antes + 3);
  for (ItemStatusWidget* i : {v->status()->norvale(), v->status()->redeLocal(), v->status()->google()}) {
    EXPECT_EQ(i->situacao()->text(), QStringLiteral("Sucesso"));
    EXPECT_FALSE(i->spinner()->isVisible());
  }
  // A retest alone starts no run.
  EXPECT_EQ(estado()->diagnosticsModel(), nullptr);
}

TEST_F(TelasDiagnostico, CaixasMostramSpinnerAteOResultado) {
  // Every echo waits on the gate, so the screen stays in its loading view until abrir().
  auto portao = std::make_shared<ProbeComPortao>();
  EchoProbe::definirPadrao(portao);
  r.abrir(novoEstado());
  DiagnosticoView* v = abrirDiagnostico(std::nullopt, false);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Carregando);
  EXPECT_TRUE(v->status()->google()->spinner()->isVisible());
  EXPECT_FALSE(v->status()->google()->situacao()->isVisible());
  portao->abrir();
  // Waits up to 15 s, longer than the gate's 10 s bound.
  ASSERT_TRUE(esperarAte([v] { return v->pronto(); }, 15000));
  EXPECT_FALSE(v->status()->google()->spinner()->isVisible());
  // The secondary colour for a passed test.
  EXPECT_TRUE(v->status()->google()->situacao()->styleSheet().contains(Tema::secundaria().name()));
}

// While the screen works (its address tests, the start of a run) the focus stays on it, never
// on the sidebar, and comes back to the form's first field or to what the run view offers.
TEST_F(TelasDiagnostico, FocoFicaNaTelaEnquantoElaTrabalha) {
  auto portao = std::make_shared<ProbeComPortao>();
  EchoProbe::definirPadrao(portao);
  r.abrir(novoEstado({acesso("1", QStringLiteral("ana"), QStringLiteral("ACME"))}));
  // The window must be active, or QApplication::focusWidget() reports nothing.
  QApplication::setActiveWindow(r.raiz.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.raiz.get()));
  DiagnosticoView* v = abrirDiagnostico(estado()->acesso(), false);
  ASSERT_NE(v, nullptr);
  // Names the focused widget in failure messages, or "(nada)" when none has focus.
  auto nomeDoFoco = [] {
    QWidget* f = QApplication::focusWidget();
    return f == nullptr ? std::string("(nada)") : (f->metaObject()->className() + (" " + f->accessibleName())).toStdString();
  };
  ASSERT_EQ(v->vista(), DiagnosticoView::Vista::Carregando);
  // While the address tests run, focus sits on the loading view.
  EXPECT_EQ(QApplication::focusWidget(), v->carregando()) << nomeDoFoco();
  portao->abrir();
  ASSERT_TRUE(esperarAte([v] { return v->pronto(); }, 15000));
  drenar();
  // The company and user come from the access: the phone is the first field to type in.
  EXPECT_EQ(QApplication::focusWidget(), v->telefone()->lineEdit()) << nomeDoFoco();
  preencherContato(v);
  // Starts the run with Return on the focused button rather than a click, so the keyboard path is
  // what is tested.
  v->iniciar()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(v->iniciar(), Qt::Key_Return);
  ASSERT_TRUE(esperarAte([v] { return v->vista() == DiagnosticoView::Vista::Execucao; }));
  drenar();
  // After the start, focus is somewhere inside the run view, whichever widget that is.
  EXPECT_TRUE(v->execucao()->isAncestorOf(QApplication::focusWidget())) << nomeDoFoco();
}

// ---- form fields ----

TEST_F(TelasDiagnostico, TelefoneFiltraLetrasDigitadasEColadasAte20) {
  r.abrir(novoEstado());
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  CampoTextoWidget* tel = v->telefone();
  // Letters are dropped and the other characters kept, so "a+b5c5 (1x1)" becomes "+55 (11)".
  digitar(tel, QStringLiteral("a+b5c5 (1x1)"));
  EXPECT_EQ(tel->controller()->text(), QStringLiteral("+55 (11)"));

  tel->controller()->clear();
  // Pasting goes through the same filter: "Fone " loses its four letters but keeps the space. The
  // result, " +55 (11) 98765-4321", is exactly 20 characters.
  QApplication::clipboard()->setText(QStringLiteral("Fone +55 (11) 98765-4321"));
  tel->lineEdit()->setFocus();
  QTest::keyClick(tel->lineEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(tel->controller()->text(), QStringLiteral(" +55 (11) 98765-4321"));
  // Full: one more character cannot be typed.
  QTest::keyClicks(tel->lineEdit(), QStringLiteral("9"));
  EXPECT_EQ(tel->controller()->text().size(), 20);

  tel->controller()->clear();
  // A 25-digit paste is cut to its first 20 digits.
  QApplication::clipboard()->setText(QStringLiteral("1234567890123456789012345"));
  QTest::keyClick(tel->lineEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(tel->controller()->text(), QStringLiteral("12345678901234567890"));
  // The field's counter stays hidden.
  EXPECT_FALSE(tel->contador()->isVisible());
}

TEST_F(TelasDiagnostico, PreenchimentoPeloAcessoSomenteLeituraQuandoDefinido) {
  r.abrir(novoEstado());
  // An access with a trading name but no user fills the company and leaves the name to type.
  DiagnosticoView* v = abrirDiagnostico(acesso("7", std::nullopt, QStringLiteral("Padaria")));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->empresa()->controller()->text(), QStringLiteral("Padaria"));
  // Read-only, yet a Tab stop a screen reader reads.
  EXPECT_TRUE(v->empresa()->lineEdit()->isReadOnly());
  EXPECT_TRUE(v->empresa()->lineEdit()->isEnabled());
  // Tab focus is checked as one bit of the focus policy.
  EXPECT_TRUE(v->empresa()->lineEdit()->focusPolicy() & Qt::TabFocus);
  EXPECT_TRUE(v->nome()->controller()->text().isEmpty());
  ASSERT_TRUE(v->nome()->lineEdit()->isEnabled());
  digitar(v->nome(), QStringLiteral("Carla"));
  // A state notification after typing keeps the typed name, and the company stays as it was.
  estado()->notifyListeners();
  drenar();
  EXPECT_EQ(v->nome()->controller()->text(), QStringLiteral("Carla"));
  EXPECT_EQ(v->empresa()->controller()->text(), QStringLiteral("Padaria"));
}

TEST_F(TelasDiagnostico, PrevisaoDeTerminoPelaDuracao) {
  // Fixes the clock at 09:15, so the default one-hour choice gives an end at 10:15.
  DiagnosticoView::definirRelogio([] { return QDateTime(QDate(2025, 3, 1), QTime(9, 15)); });
  // Ten choices from 1 to 10 hours. Index 9 is "10 Horas", so picking it moves the end to 19:15.
  EXPECT_EQ(DiagnosticoView::itemsHoras(),
            (QStringList{"1 Hora", "2 Horas", "3 Horas", "4 Horas", "5 Horas", "6 Horas", "7 Horas", "8 Horas",
                         "9 Horas", "10 Horas"}));
  r.abrir(novoEstado());
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->textoPrevisao()->text(), QStringLiteral("01/03/2025 10:15"));
  v->duracao()->abrir();
  v->duracao()->escolher(9);
  EXPECT_EQ(v->horas(), 10);
  EXPECT_EQ(v->textoPrevisao()->text(), QStringLiteral("01/03/2025 19:15"));
}

// ---- run view ----

TEST_F(TelasDiagnostico, VistaDaExecucaoPorEtapaEProgresso) {
  const QDateTime t0(QDate(2025, 3, 1), QTime(9, 0));
  QDateTime agora = t0.addSecs(1800);
  // The clock captures `agora` by reference, so changing it moves the screen's time without
  // installing a new clock.
  DiagnosticoView::definirRelogio([&agora] { return agora; });
  r.abrir(novoEstado());
  // Opening the screen resumes the run the app holds.
  const auto run = iniciarRun(t0, t0.addSecs(3600));
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->vista(), DiagnosticoView::Vista::Execucao);

  // The bar counts in thousandths of the run. For the one-hour run: 1800 s gives 500; 3700 s is
  // past the end and stops at 1000; 2400 s gives 2400/3600 × 1000 ≈ 666; a finished stage shows
  // 1000 whatever the clock says.
  const struct {
    const char* nome;
    int etapa;
    int segundos;  // clock, from the run's start
    int barra;     // of 1000
    const char* rotulo;
    const char* texto;
    const char* botao;
  } casos[] = {
      {"half way", 1, 1800, 500, "Em andamento", "O teste será finalizado as ", "Clique aqui para finalizar agora"},
      {"planned end reached", 1, 3700, 1000, "Finalizado!", "O teste será finalizado as ",
       "Iniciar um novo diagnóstico?"},
      {"report being sent", 2, 2400, 666, "Em andamento", "O teste será finalizado as ",
       "Clique aqui para finalizar agora"},
      {"finished", 3, 2400, 1000, "Finalizado!", "O teste foi finalizado as ", "Iniciar um novo diagnóstico?"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    run->etapa = c.etapa;
    agora = t0.addSecs(c.segundos);
    estado()->notifyListeners();
    // A tolerance of 1 allows for rounding, for example 666.7 shown as 666 or 667.
    EXPECT_NEAR(v->barra()->value(), c.barra, 1);
    EXPECT_EQ(v->rotuloAndamento()->text(), QString::fromUtf8(c.rotulo));
    EXPECT_EQ(v->textoFim()->text(),
              QString::fromUtf8(c.texto) + QStringLiteral("<b>01/03/2025 10:00:00</b>"));
    EXPECT_EQ(legenda(v->botaoFim()), QString::fromUtf8(c.botao));
  }
  // The clock alone moves the bar, once a second.
  run->etapa = DiagnosticsModel::Executando;
  // 900 s into the one-hour run gives 250.
  agora = t0.addSecs(900);
  estado()->notifyListeners();
  EXPECT_NEAR(v->barra()->value(), 250, 1);
  agora = t0.addSecs(2700);
  // No notification this time, so only the screen's own one-second timer can move the bar to 750.
  // 2.5 s gives it at least two ticks.
  EXPECT_TRUE(esperarAte([v] { return std::abs(v->barra()->value() - 750) <= 1; }, 2500));
}

TEST_F(TelasDiagnostico, RelogioDaTelaSoCorreEnquantoEstaVisivel) {
  r.abrir(novoEstado());
  const QDateTime t0 = QDateTime::currentDateTime();
  iniciarRun(t0, t0.addSecs(3600));
  // Counts active 1000 ms timers across every run screen under the navigator.
  auto relogiosAtivos = [this] {
    int n = 0;
    for (auto* v : r.nav->findChildren<DiagnosticoView*>()) {
      for (auto* t : v->findChildren<QTimer*>()) {
        if (t->isActive() && t->interval() == 1000) ++n;
      }
    }
    return n;
  };
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->vista(), DiagnosticoView::Vista::Execucao);
  EXPECT_EQ(relogiosAtivos(), 1);
  // A QPointer becomes null if the first screen is deleted, which the checks below rely on.
  QPointer<DiagnosticoView> primeira(v);

  // Sidebar visits during a run put more run screens on top: only the one shown keeps a clock,
  // and the state's notices do not start the others again.
  for (int visita = 0; visita < 3; ++visita) {
    // Pushes instead of replacing, so the first screen stays underneath, hidden.
    r.nav->pushNamed(QStringLiteral("/diagnostico"));
    drenar();
    // The screen on top shows the run once its own address tests are done, which a busy machine delays.
    auto* topo = naPagina<DiagnosticoView>(r.nav);
    ASSERT_NE(topo, nullptr);
    ASSERT_TRUE(esperarAte([topo] { return topo->pronto(); })) << visita;
    estado()->notifyListeners();
    drenar();
    EXPECT_EQ(relogiosAtivos(), 1) << visita;
  }
  ASSERT_FALSE(primeira.isNull());
  EXPECT_FALSE(primeira->isVisible());

  // Back on the first one, its clock runs again.
  while (r.nav->count() > 1) r.nav->pop();
  drenar();
  ASSERT_FALSE(primeira.isNull());
  EXPECT_TRUE(primeira->isVisible());
  EXPECT_EQ(relogiosAtivos(), 1);
  bool ativo = false;
  for (auto* t : primeira->findChildren<QTimer*>()) ativo = ativo || (t->isActive() && t->interval() == 1000);
  EXPECT_TRUE(ativo);
}

TEST_F(TelasDiagnostico, RunSemDuracaoContaComoCompletoERunTerminadoNaoRetoma) {
  const QDateTime t0 = QDateTime::currentDateTime();
  r.abrir(novoEstado());
  // Start equal to end gives a run of zero length, which the screen shows as complete.
  iniciarRun(t0, t0);
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->valorProgresso(), 1.0);
  EXPECT_EQ(v->rotuloAndamento()->text(), QStringLiteral("Finalizado!"));
  r.fechar();

  // A run already finished is not resumed: the form shows.
  r.abrir(novoEstado());
  const auto run = iniciarRun(t0, t0.addSecs(60));
  // Marked finished before the screen opens, so the screen shows its form instead of the run.
  run->etapa = DiagnosticsModel::Finalizado;
  v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Formulario);
}

TEST_F(TelasDiagnostico, RunRetomadoDepoisDosTestesDeEndereco) {
  auto portao = std::make_shared<ProbeComPortao>();
  EchoProbe::definirPadrao(portao);
  r.abrir(novoEstado());
  const QDateTime t0 = QDateTime::currentDateTime();
  // The state already holds a run when the screen opens.
  iniciarRun(t0, t0.addSecs(3600));
  DiagnosticoView* v = abrirDiagnostico(std::nullopt, false);
  ASSERT_NE(v, nullptr);
  // Busy while the tests run; the run view comes once they end.
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Carregando);
  portao->abrir();
  ASSERT_TRUE(esperarAte([v] { return v->vista() == DiagnosticoView::Vista::Execucao; }, 15000));
  // Once shown, the run view's end button carries a label caption.
  EXPECT_NE(qobject_cast<QLabel*>(v->botaoFim()->child()), nullptr);
}

TEST_F(TelasDiagnostico, NovoDiagnosticoEsperaORelatorioEVoltaAoFormulario) {
  *liberarRelatorio = false;
  r.abrir(novoEstado());
  const QDateTime t0 = QDateTime::currentDateTime();
  const auto run = iniciarRun(t0, t0.addSecs(3600));
  DiagnosticoView* v = abrirDiagnostico();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->vista(), DiagnosticoView::Vista::Execucao);
  // Tab 3 is selected now so the check at the end can show the view returning to tab 1.
  v->dados()->selecionarAba(3);
  // Ending early, while the report is held.
  clicar(v->botaoFim());
  // Ended early: its report started, and the screen waits for it.
  EXPECT_EQ(run->etapa, DiagnosticsModel::Relatando);
  EXPECT_TRUE(run->todosFinalizados());
  EXPECT_EQ(*relatorios, 1);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Carregando);
  // 1.3 s is more than one timer tick, and the screen still waits.
  QTest::qWait(1300);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Carregando);
  EXPECT_EQ(estado()->diagnosticsModel(), run);

  *liberarRelatorio = true;
  // After the release the report ends within one 20 ms poll, and the form comes back.
  ASSERT_TRUE(esperarAte([v] { return v->vista() == DiagnosticoView::Vista::Formulario; }, 3000));
  EXPECT_EQ(run->etapa, DiagnosticsModel::Finalizado);
  EXPECT_EQ(estado()->diagnosticsModel(), nullptr);
  // The progress is reset to zero for the next run.
  EXPECT_EQ(v->valorProgresso(), 0.0);

  // The next run's view starts again on the first tab.
  iniciarRun(QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(60));
  // Calls the screen's progress start directly, with a null argument, to show the new run without
  // reopening the screen.
  v->_iniciaProgresso(nullptr);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Execucao);
  EXPECT_EQ(v->dados()->aba(), 1);
}

// ---- live figures ----

TEST(PainelDiagnostico, LinhasDeUmaEstatistica) {
  // One answer in three shows percentages with four decimals: "1 (33.3333%)" and "2 (66.6667%)".
  PingStatisticsModel umDeTres;
  umDeTres.totalEnvios = 3;
  umDeTres.totalSucessos = 1;
  umDeTres.porcentagemSucessos = 100.0 / 3.0;
  umDeTres.totalFalhas = 2;
  umDeTres.porcentagemFalhas = 200.0 / 3.0;
  umDeTres.contadorFalhasConsecutivas = 1;
  umDeTres.maximoFalhasConsecutivas = 2;
  // No last-send time, which row 7 shows as "Falha".
  umDeTres.tempoUltimoEnvio = std::nullopt;
  umDeTres.tempoMedio = 4;
  umDeTres.tempoMinimo = 0;
  umDeTres.tempoMaximo = 12;
  // The milliseconds of the last success are not shown: the row reads to the second.
  umDeTres.ultimoSucesso = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 120));
  umDeTres.situacaoUltimoEnvio = QStringLiteral("Falha");

  PingStatisticsModel tudoCerto;
  tudoCerto.totalEnvios = 2;
  tudoCerto.totalSucessos = 2;
  tudoCerto.porcentagemSucessos = 100.0;
  // A last-send time of 15 shows as "15ms", like the three timing rows.
  tudoCerto.tempoUltimoEnvio = 15;
  tudoCerto.tempoMedio = 15;
  tudoCerto.tempoMinimo = 15;
  tudoCerto.tempoMaximo = 15;
  tudoCerto.ultimoSucesso = QDateTime(QDate(2025, 3, 7), QTime(9, 0, 1));
  tudoCerto.situacaoUltimoEnvio = QStringLiteral("Sucesso");

  const struct {
    const char* nome;
    PingStatisticsModel e;
    std::optional<QString> endereco;
    QStringList valores;
  } casos[] = {
      {"one answered of three, last one lost", umDeTres, QStringLiteral("127.0.0.1"),
       {"127.0.0.1", "3", "1 (33.3333%)", "2 (66.6667%)", "1", "2", "Falha", "4ms", "0ms", "12ms",
        "07/03/2025 14:05:09", "Nenhuma falha detectada", "Falha"}},
      {"all answered, no address", tudoCerto, std::nullopt,
       {"", "2", "2 (100.0000%)", "0 (0.0000%)", "0", "0", "15ms", "15ms", "15ms", "15ms", "07/03/2025 09:00:01",
        "Nenhuma falha detectada", "Sucesso"}},
      {"never sent", PingStatisticsModel{}, QStringLiteral("::1"),
       {"::1", "0", "0 (0.0000%)", "0 (0.0000%)", "0", "0", "0ms", "0ms", "0ms", "0ms", "Nenhum sucesso detectado",
        "Nenhuma falha detectada", ""}},
  };
  // The decimal point stays '.' whatever the locale.
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(TargetPanel::valores(c.e, c.endereco), c.valores);
  }
  // English is set afterwards so the Brazilian default does not carry into later tests in the same
  // process.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // 13 labels, one for each value in the rows above.
  EXPECT_EQ(TargetPanel::rotulos().size(), 13);
}

TEST(PainelDiagnostico, AbasIndependentesComEsperaAteOPrimeiroRelato) {
  // A standalone view without a route, so the tabs are tested on their own.
  DadosDiagnosticoView dados;
  dados.resize(700, 500);
  dados.show();
  EXPECT_EQ(dados.aba(), 1);
  EXPECT_TRUE(dados.cabeca(1)->selecionado());
  // With no run, all three panels wait.
  dados.mostrar(nullptr);
  for (int aba = 1; aba <= 3; ++aba) EXPECT_TRUE(dados.painel(aba)->aguardando());

  DiagnosticsModel run(QString(), QString(), QString(), QString(), QDateTime::currentDateTime(), {}, {},
                       InfosModel{.endereco = QStringLiteral("127.0.0.1")}, InfosModel{.endereco = QStringLiteral("127.0.0.2")},
                       InfosModel{.endereco = QStringLiteral("127.0.0.3")});
  PingStatisticsModel e;
  e.totalEnvios = 1;
  e.totalSucessos = 1;
  e.porcentagemSucessos = 100.0;
  e.tempoUltimoEnvio = 7;
  // Only the gateway figures are set. Panel 2 is the only one that stops waiting, so it is the
  // gateway's panel.
  run.estatisticasGateway = e;
  dados.mostrar(&run);
  EXPECT_TRUE(dados.painel(1)->aguardando());
  EXPECT_FALSE(dados.painel(2)->aguardando());
  EXPECT_TRUE(dados.painel(3)->aguardando());
  EXPECT_EQ(dados.painel(1)->aguarde()->text(),
            QStringLiteral("Aguarde alguns minutos para iniciar o resumo em tempo real..."));

  clicar(dados.cabeca(2));
  EXPECT_EQ(dados.aba(), 2);
  EXPECT_TRUE(dados.cabeca(2)->selecionado());
  EXPECT_FALSE(dados.cabeca(1)->selecionado());
  // A reference to the item list, kept to check below that an update reuses the same items.
  const auto& itens = dados.painel(2)->itens();
  ASSERT_EQ(itens.size(), 13);
  EXPECT_EQ(itens.at(0)->texto(), QStringLiteral("Endereço IP: 127.0.0.1"));
  // Item 6 is the last-send time, 7 shown as "7ms".
  EXPECT_EQ(valorDe(itens.at(6)), QStringLiteral("7ms"));

  // A new report updates the same lines in place.
  e.totalEnvios = 2;
  run.estatisticasGateway = e;
  dados.mostrar(&run);
  // The item at index 1 is the same widget as before the update, now showing the new count.
  EXPECT_EQ(dados.painel(2)->itens().at(1), itens.at(1));
  EXPECT_EQ(valorDe(itens.at(1)), QStringLiteral("2"));
}

// ---- result screen ----

TEST_F(TelasDiagnostico, TelaDeResultadoDosArgumentos) {
  r.abrir(novoEstado());
  // With no arguments the screen shows an empty title and text and the success icon.
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/finalizado"), {});
  drenar();
  auto* f = naPagina<DiagnosticoFinalizadoView>(r.nav);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->titulo()->text().isEmpty());
  EXPECT_TRUE(f->texto()->text().isEmpty());
  EXPECT_FALSE(f->error());
  EXPECT_EQ(f->icone()->property("asset").toString(), QString::fromUtf8(DiagnosticoFinalizadoView::kIconeSucesso));
  EXPECT_FALSE(f->icone()->pixmap().isNull());

  const ResultadoDiagnostico erro = DiagnosticsRoute::buildResultTexts(false, QStringLiteral("/tmp/x/diagnostics.norvale"));
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/finalizado"), erro.argumentos());
  drenar();
  f = naPagina<DiagnosticoFinalizadoView>(r.nav);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->error());
  EXPECT_EQ(f->icone()->property("asset").toString(), QString::fromUtf8(DiagnosticoFinalizadoView::kIconeErro));
  EXPECT_EQ(f->titulo()->text(), erro.title);
  // Carriage returns are removed: the shown text is the error text with each CRLF turned into LF.
  EXPECT_FALSE(f->texto()->text().contains(QLatin1Char('\r')));
  EXPECT_EQ(f->texto()->text(), QString(erro.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

  clicar(f->fechar());
  drenar();
  // Closing puts the notice on top of the result screen.
  EXPECT_EQ(r.nav->nomes(), (QStringList{"/diagnostico/finalizado", "/diagnostico/disclaimer"}));
}

// ---- in-progress dialog ----

TEST_F(TelasDiagnostico, DialogoEmAndamentoEnviaOuMantem) {
  *liberarRelatorio = false;
  r.abrir(novoEstado());
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  const QDateTime t0 = QDateTime::currentDateTime();
  const auto run = iniciarRun(t0, t0.addSecs(3600));

  // Opens the in-progress dialog over the notice while a run is held by the state.
  diagnosticoEmAndamentoDialog(r.nav);
  ASSERT_TRUE(esperarDialogo(r.nav, QStringLiteral("Existe um processo de diagnóstico em andamento")));
  EXPECT_TRUE(textosDoDialogo(r.nav).contains(QStringLiteral("Atenção!")));
  auto* d = r.nav->topo()->findChild<DiagnosticoEmAndamentoDialog*>();
  ASSERT_NE(d, nullptr);
  // A tap outside does nothing.
  QTest::mouseClick(r.nav->topo(), Qt::LeftButton, {}, QPoint(5, 5));
  drenar();
  ASSERT_NE(r.nav->topo()->findChild<DiagnosticoEmAndamentoDialog*>(), nullptr);
  // Keeping the run closes the dialog and leaves the run running.
  clicar(d->manter());
  drenar();
  EXPECT_EQ(dialogoNoTopo(r.nav), nullptr);
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);

  // With a page put above it meanwhile, "Enviar diagnóstico" closes only the dialog.
  diagnosticoEmAndamentoDialog(r.nav);
  drenar();
  d = r.nav->topo()->findChild<DiagnosticoEmAndamentoDialog*>();
  ASSERT_NE(d, nullptr);
  // Puts a page above the dialog before it is answered.
  r.nav->pushNamed(QStringLiteral("/diagnostico/finalizado"));
  drenar();
  const int rotas = r.nav->count();
  // Calls the send action directly instead of clicking.
  d->_enviarDiagnostico();
  drenar();
  EXPECT_EQ(run->etapa, DiagnosticsModel::Relatando);
  EXPECT_EQ(*relatorios, 1);
  // Exactly one route is removed, the dialog's, and the page pushed above it stays on top.
  EXPECT_EQ(r.nav->count(), rotas - 1);
  EXPECT_EQ(r.nav->nomes().last(), QStringLiteral("/diagnostico/finalizado"));
  EXPECT_EQ(r.raiz->findChild<DiagnosticoEmAndamentoDialog*>(), nullptr);
  *liberarRelatorio = true;
  // Waits for the held report to finish so the test does not end mid-report.
  EXPECT_TRUE(esperarAte([&] { return run->etapa == DiagnosticsModel::Finalizado; }));
}

TEST_F(TelasDiagnostico, DialogoLevadoComAsTelasVoltaComAJanela) {
  r.abrir(novoEstado());
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  const QDateTime t0 = QDateTime::currentDateTime();
  const auto run = iniciarRun(t0, t0.addSecs(3600));
  QWidget* janela = r.raiz.get();
  // Counts dialogs anywhere under the window, not only on the top route.
  auto dialogos = [this] { return r.raiz->findChildren<DiagnosticoEmAndamentoDialog*>().size(); };
  // The window goes away and the screens are replaced meanwhile, the dialog with them.
  auto longeComTelasTrocadas = [&] {
    janela->hide();
    r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
    drenar();
    janela->show();
    drenar();
  };

  diagnosticoEmAndamentoDialog(r.nav);
  drenar();
  longeComTelasTrocadas();
  // After the screens are replaced, the dialog is back, and it is on top.
  ASSERT_EQ(dialogos(), 1);
  EXPECT_NE(dialogoNoTopo(r.nav), nullptr);
  // Shown again, it is watched again.
  longeComTelasTrocadas();
  ASSERT_EQ(dialogos(), 1);

  // Answered, it stays closed.
  clicar(r.raiz->findChild<DiagnosticoEmAndamentoDialog*>()->manter());
  drenar();
  longeComTelasTrocadas();
  EXPECT_EQ(dialogos(), 0);

  // A run that finished meanwhile needs no notice: taken away or not, it does not come back.
  diagnosticoEmAndamentoDialog(r.nav);
  drenar();
  // Finished while the dialog is open, the next round brings it back no more.
  run->etapa = DiagnosticsModel::Finalizado;
  longeComTelasTrocadas();
  EXPECT_EQ(dialogos(), 0);
  // Set back to reporting so a dialog can be opened again, then the run finishes while the window
  // is hidden.
  run->etapa = DiagnosticsModel::Relatando;
  diagnosticoEmAndamentoDialog(r.nav);
  drenar();
  janela->hide();
  run->etapa = DiagnosticsModel::Finalizado;
  janela->show();
  drenar();
  EXPECT_EQ(dialogos(), 0);
  EXPECT_EQ(dialogoNoTopo(r.nav), nullptr);
}

TEST_F(TelasDiagnostico, DialogoEmAndamentoFechaQuandoORunTermina) {
  *liberarRelatorio = false;
  r.abrir(novoEstado());
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  const QDateTime t0 = QDateTime::currentDateTime();
  const auto run = iniciarRun(t0, t0.addSecs(3600));
  diagnosticoEmAndamentoDialog(r.nav);
  drenar();
  // The run being reported is still going; its end closes the notice.
  estado()->finisihDiagnosticsModel();
  drenar();
  ASSERT_NE(r.raiz->findChild<DiagnosticoEmAndamentoDialog*>(), nullptr);
  *liberarRelatorio = true;
  ASSERT_TRUE(esperarAte([&] { return run->etapa == DiagnosticsModel::Finalizado; }));
  drenar();
  EXPECT_EQ(r.raiz->findChild<DiagnosticoEmAndamentoDialog*>(), nullptr);
  // The dialog's closing leaves the stack as it was, with only the notice.
  EXPECT_EQ(r.nav->nomes(), QStringList{QStringLiteral("/diagnostico/disclaimer")});

  // A run forgotten closes it too.
  iniciarRun(t0, t0.addSecs(3600));
  diagnosticoEmAndamentoDialog(r.nav);
  drenar();
  // Dropping the run from the state closes the dialog as well.
  estado()->clearDiagnosticsModel();
  drenar();
  EXPECT_EQ(r.raiz->findChild<DiagnosticoEmAndamentoDialog*>(), nullptr);
}

}  // namespace
