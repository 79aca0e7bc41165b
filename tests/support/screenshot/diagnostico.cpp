// Usage: cn_screenshot_diagnostico --estado NAME --saida FILE.png [--altura 750]
// Renders one state of the diagnostics screens in the app's root view at its working size:
//   aviso, aviso-sem-acessos, carregando, formulario, formulario-erros, atencao, execucao,
//   aba-rede-local, aba-google, execucao-finalizada, finalizado-sucesso, finalizado-erro,
//   em-andamento.
// The address tests answer at once (an in-process echo probe: nothing leaves the process,
// "atencao" makes every echo fail); runs start no ping worker and build no report: their
// figures are set here. Without QT_QPA_PLATFORM and DISPLAY it draws offscreen.
#include <QApplication>
#include <QCommandLineParser>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/echo_probe.h"
#include "routes/diagnostics_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/cloud_norvale.h"
#include "views/diagnostico/dados_diagnostico_view.h"
#include "views/diagnostico/diagnostico_em_andamento_dialog.h"
#include "views/diagnostico/diagnostico_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/tema.h"

namespace {

class ProbeLocal : public EchoProbe {
 public:
  ProbeLocal(bool responde, std::chrono::milliseconds atraso) : _responde(responde), _atraso(atraso) {}
  Resultado echo(const QString&, std::chrono::milliseconds, std::stop_token) override {
    // Each echo blocks its calling thread for `_atraso` before answering; with the 1500 ms given
    // for "carregando" the tests are still busy when the picture is taken at 900 ms.
    std::this_thread::sleep_for(_atraso);
    // The address, timeout and stop token play no part, so every echo of a run gets the same
    // answer: answered with a fixed 3, or lost with the text below.
    if (_responde) return {Resultado::Tipo::Respondido, 3, {}};
    return {Resultado::Tipo::Perdido, 0, QStringLiteral("sem resposta")};
  }

 private:
  // False only for "atencao", which makes every address test fail.
  bool _responde;
  std::chrono::milliseconds _atraso;
};

// Builds one of two sample accesses: n == 1 gives ana.souza of Padaria Estrela, any other n gives
// bruno.lima of Oficina Central; id and conta carry n, so 2 gives "2" and "conta2".
Acesso acessoExemplo(int n) {
  Acesso a;
  a.id = QString::number(n);
  a.nomeUsuario = n == 1 ? QStringLiteral("ana.souza") : QStringLiteral("bruno.lima");
  a.fantasia = n == 1 ? QStringLiteral("Padaria Estrela") : QStringLiteral("Oficina Central");
  a.conta = QStringLiteral("conta%1").arg(n);
  return a;
}

// Derives a full set of ping figures from three numbers; `envios` must be above zero, as both
// percentages divide by it. For (1480, 3, 18): 1477 successes, about 99.80 % and 0.20 %, counter
// 1, maximum 2, last send 20, minimum 16, maximum time 54.
PingStatisticsModel estatisticas(int envios, int falhas, int medio) {
  PingStatisticsModel e;
  e.totalEnvios = envios;
  e.totalFalhas = falhas;
  e.totalSucessos = envios - falhas;
  e.porcentagemSucessos = 100.0 * e.totalSucessos / envios;
  e.porcentagemFalhas = falhas > 0 ? 100.0 * falhas / envios : 0.0;
  // More than one failure gives a current run of 1 and a longest run of 2; otherwise the counter
  // is 0 and the longest run equals `falhas` (0 or 1).
  e.contadorFalhasConsecutivas = falhas > 1 ? 1 : 0;
  e.maximoFalhasConsecutivas = falhas > 1 ? 2 : falhas;
  e.tempoUltimoEnvio = medio + 2;
  e.tempoMedio = medio;
  // Keeps the minimum at 1 or more: an average of 1 or 2 gives 1, 18 gives 16.
  e.tempoMinimo = medio > 2 ? medio - 2 : 1;
  e.tempoMaximo = medio * 3;
  // Times are relative to the moment of the call; a last failure is only set when there were
  // failures.
  e.ultimoSucesso = QDateTime::currentDateTime().addSecs(-1);
  if (falhas > 0) e.ultimaFalha = QDateTime::currentDateTime().addSecs(-40);
  // Every set reports a successful last send; "aba-google" overwrites this after the call.
  e.situacaoUltimoEnvio = QStringLiteral("Sucesso");
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a platform or a display server the app draws offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The address tests stay on loopback whatever the machine's routes are.
  qputenv("CLOUDNORVALE_GATEWAY_HOST", "127.0.0.1");
  // Each address test gets its own loopback address so the three stay apart in the pictures.
  qputenv("CLOUDNORVALE_PUBLIC_HOST", "127.0.0.2");
  qputenv("CLOUDNORVALE_SERVICE_HOST", "127.0.0.3");
  // A fixed locale keeps number and date text the same on any machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QApplication app(argc, argv);
  // The theme goes on before any widget is built.
  Tema::aplicar(app);

  QCommandLineParser cli;
  cli.addHelpOption();
  const QCommandLineOption estadoOpt(QStringLiteral("estado"), QStringLiteral("state to render"), QStringLiteral("nome"));
  const QCommandLineOption saida(QStringLiteral("saida"), QStringLiteral("PNG file"), QStringLiteral("arquivo"));
  const QCommandLineOption altura(QStringLiteral("altura"), QStringLiteral("window height"), QStringLiteral("px"),
                                 QStringLiteral("750"));
  cli.addOptions({estadoOpt, saida, altura});
  cli.process(app);
  const QString qual = cli.value(estadoOpt);
  // Both options are required; a missing one exits with 2 before any window is built.
  if (!cli.isSet(saida) || qual.isEmpty()) {
    std::fprintf(stderr, "cn_screenshot_diagnostico: --estado and --saida are required\n");
    return 2;
  }

  // Held busy for "carregando": the picture is taken before the address tests end.
  EchoProbe::definirPadrao(std::make_shared<ProbeLocal>(
      qual != QLatin1String("atencao"), std::chrono::milliseconds(qual == QLatin1String("carregando") ? 1500 : 0)));

  // The accesses come from in-memory connection data; runs start no worker and build no report.
  WidgetUpdateRoute::Servicos s;
  // Each service returns an empty or null result, so nothing outside the process is called.
  s.initComputePing = [](WidgetUpdateRoute::AlvoPing, ComputesModel) { return std::shared_ptr<DiagnosticsWorker>(); };
  s.geraLogs = [](std::shared_ptr<DiagnosticsModel>) -> QCoro::Task<void> { co_return; };
  s.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
  // Whether the list is empty is decided once, when the lambda is made.
  s.getConexaoCloud = [semAcessos = qual == QLatin1String("aviso-sem-acessos")]() -> QCoro::Task<ConexaoCloudUpdate> {
    ConexaoCloudUpdate d;
    d.acessos = semAcessos ? QList<Acesso>{} : QList<Acesso>{acessoExemplo(1), acessoExemplo(2)};
    d.validade = QDateTime::currentDateTime();
    co_return d;
  };
  // The route state is built before the root view that takes it.
  auto* estado = new WidgetUpdateRoute(s);
  {
    // The coroutine needs a running event loop to finish; this local loop runs until getAcess ends
    // or, at the latest, after 2000 ms.
    QEventLoop loop;
    auto t = [](WidgetUpdateRoute* e, QEventLoop* l) -> QCoro::Task<void> {
      co_await e->getAcess();
      l->quit();
    }(estado, &loop);
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // The first access is selected; "aviso-sem-acessos" has none, so nothing is.
  estado->selectAcess(estado->acessos().isEmpty() ? std::nullopt : std::optional<Acesso>(estado->acessos().first()));

  CloudNorvale raiz(estado);
  // Width is fixed at 1000; a non-numeric --altura gives 0.
  raiz.resize(1000, cli.value(altura).toInt());
  raiz.show();
  Navigator* nav = raiz.navigator();

  // A run model is needed for "execucao", "execucao-finalizada", both "aba-" states and
  // "em-andamento".
  const bool execucao = qual.startsWith(QLatin1String("execucao")) || qual.startsWith(QLatin1String("aba-")) ||
                        qual == QLatin1String("em-andamento");
  std::shared_ptr<DiagnosticsModel> run;
  if (execucao) {
    const QDateTime agora = QDateTime::currentDateTime();
    // The fifth value is now + 5700 s, which is two hours after the start time of now − 1500 s set
    // below.
    run = std::make_shared<DiagnosticsModel>(
        QStringLiteral("ana.souza"), QStringLiteral("Padaria Estrela"), QStringLiteral("+55 (11) 91234-5678"),
        QStringLiteral("ana@padaria.example"), agora.addSecs(2 * 3600 - 1500), InfosModel{}, InfosModel{},
        InfosModel{.endereco = QStringLiteral("127.0.0.1")}, InfosModel{.endereco = QStringLiteral("127.0.0.2")},
        InfosModel{.endereco = QStringLiteral("127.0.0.3")});
    run->dataInicial = agora.addSecs(-1500);
    // The returned task is not awaited; the figures are filled in right after.
    auto t = estado->setDiagnosticsModel(run);
    (void)t;
    run->estatisticasNorvale = estatisticas(1480, 3, 18);
    // Plain "execucao" leaves the gateway figures as setDiagnosticsModel left them.
    if (qual != QLatin1String("execucao")) run->estatisticasGateway = estatisticas(1492, 0, 1);
    run->estatisticasGoogle = estatisticas(1475, 12, 24);
    if (qual == QLatin1String("aba-google")) {
      // The Google tab shows a last send that failed just now, with no send time.
      run->estatisticasGoogle->tempoUltimoEnvio.reset();
      run->estatisticasGoogle->situacaoUltimoEnvio = QStringLiteral("Falha");
      run->estatisticasGoogle->ultimaFalha = QDateTime::currentDateTime();
    }
    // Listeners are told only once every figure is set.
    estado->notifyListeners();
  }

  int espera = 900;
  // Both "aviso" states open the disclaimer.
  if (qual.startsWith(QLatin1String("aviso"))) {
    nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  } else if (qual.startsWith(QLatin1String("finalizado"))) {
    const bool erro = qual == QLatin1String("finalizado-erro");
    // The success flag picks the success or error texts for the finished screen.
    const ResultadoDiagnostico r =
        DiagnosticsRoute::buildResultTexts(!erro, QStringLiteral("/home/ana/.cache/cloudnorvale/Norvale/diagnostics.norvale"));
    nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/finalizado"), r.argumentos());
  } else {
    // All other states open the diagnostics form for the first access; value(0) gives a default
    // access when there is none.
    nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico"),
                               {{QStringLiteral("acesso"), QVariant::fromValue(estado->acessos().value(0))}});
  }
  // The view is looked up once; routes without it leave it null and the 500 ms step does nothing.
  auto* view = nav->topo()->findChild<DiagnosticoView*>();
  // Runs at 500 ms, before the 900 ms picture.
  QTimer::singleShot(500, &app, [&] {
    if (view == nullptr) return;
    if (qual == QLatin1String("formulario-erros")) {
      // Text is typed and then cleared through the controller, so Iniciar is pressed with an empty
      // phone field.
      QTest::keyClicks(view->telefone()->lineEdit(), QStringLiteral("+55 (11) 9abc"));
      view->telefone()->controller()->clear();
      view->iniciar()->click();
    } else if (qual == QLatin1String("atencao")) {
      // Valid phone and e-mail start the address tests; the local probe fails them all for this
      // state.
      QTest::keyClicks(view->telefone()->lineEdit(), QStringLiteral("+55 (11) 91234-5678"));
      QTest::keyClicks(view->email()->lineEdit(), QStringLiteral("ana@padaria.example"));
      view->iniciar()->click();
    } else if (qual == QLatin1String("aba-rede-local")) {
      // Tab index 2 is the local network tab and 3 the Google tab.
      view->dados()->selecionarAba(2);
    } else if (qual == QLatin1String("aba-google")) {
      view->dados()->selecionarAba(3);
    } else if (qual == QLatin1String("execucao-finalizada")) {
      // The run reaches its end while the screen shows it.
      run->dataFinal = QDateTime::currentDateTime();
      // The run ends while its screen is showing, and listeners are told afterwards.
      run->etapa = DiagnosticsModel::Finalizado;
      estado->notifyListeners();
    } else if (qual == QLatin1String("em-andamento")) {
      diagnosticoEmAndamentoDialog(nav);
    }
  });

  int status = 0;
  // Takes the window's picture at 900 ms; a failed save makes the exit status 1.
  QTimer::singleShot(espera, &app, [&] {
    if (!raiz.grab().save(cli.value(saida))) {
      std::fprintf(stderr, "cn_screenshot_diagnostico: cannot write %s\n", qPrintable(cli.value(saida)));
      status = 1;
    }
    // exit, not quit: quit asks the window to close, which the closing flow may refuse.
    QCoreApplication::exit(status);
  });
  app.exec();
  return status;
}
