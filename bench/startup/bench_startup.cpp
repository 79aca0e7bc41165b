// Start-up time of the access app, from process start until its first screen (the start-up
// screen) has drawn its first frame, offscreen, with the fake web service answering at once;
// and, apart, until the screen after the start-up checks. The reference is a bare Qt Widgets
// window started the same way up to its first frame; the ratio of the two shows what the app's
// start-up adds. Each iteration starts a fresh process.
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "fake_web_service.h"

namespace {

constexpr int kLimiteMs = 20000;

// The app measured: the build's own, or the one CLOUDNORVALE_TEST_PROGRAM names (an earlier build,
// to compare the two back to back).
QString programaApp() { return qEnvironmentVariable("CLOUDNORVALE_TEST_PROGRAM", QStringLiteral(CLOUDNORVALE_BIN)); }

QProcessEnvironment ambiente(const QString& casa, const std::string& url) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), casa + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), casa + QStringLiteral("/config"));
  env.insert(QStringLiteral("CLOUDNORVALE_API_URL"), QString::fromStdString(url));
  env.insert(QStringLiteral("CLOUDNORVALE_PUBLIC_HOST"), QStringLiteral("127.0.0.1"));
  env.insert(QStringLiteral("CLOUDNORVALE_SERVICE_HOST"), QStringLiteral("127.0.0.1"));
  env.insert(QStringLiteral("CLOUDNORVALE_NTP_SERVER"), QStringLiteral("127.0.0.1"));
  return env;
}

void encerrar(QProcess& p) {
  p.kill();
  p.waitForFinished(5000);
}

// Starts `programa` and times it until the file `marca` holds `texto`: seconds, or none when
// it did not get there. Both sides are watched the same way, so neither pays more for being
// observed.
std::optional<double> umaVez(const QString& casa, const std::string& url, const QString& programa,
                             const QStringList& args, const QString& marca, const char* texto) {
  QFile::remove(marca);
  QProcess processo;
  processo.setProcessEnvironment(ambiente(casa, url));
  QElapsedTimer t;
  t.start();
  processo.start(programa, args);
  bool pronto = false;
  while (!pronto && t.elapsed() < kLimiteMs && processo.state() != QProcess::NotRunning) {
    QFile f(marca);
    if (f.open(QIODevice::ReadOnly)) pronto = f.readAll().contains(texto);
    if (!pronto) QThread::usleep(200);
  }
  const double segundos = t.nsecsElapsed() / 1e9;
  encerrar(processo);
  if (!pronto) return std::nullopt;
  return segundos;
}

void medir(benchmark::State& state, const QString& casa, const std::string& url, const QString& programa,
           const QStringList& args, const QString& marca, const char* texto, const char* erro) {
  for (auto _ : state) {
    const std::optional<double> segundos = umaVez(casa, url, programa, args, marca, texto);
    if (!segundos) {
      state.SkipWithError(erro);
      break;
    }
    state.SetIterationTime(*segundos);
  }
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

void medirApp(benchmark::State& state, const char* texto) {
  fake::FakeWebService servico;
  QTemporaryDir casa;
  const QString log = casa.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log");
  medir(state, casa.path(), servico.baseUrl(), programaApp(), {QStringLiteral("-l")}, log, texto,
        "the app did not reach its screen (is a keyring session running?)");
}

// The first screen the user sees: the start-up screen's first frame, while its checks run.
void BM_AppFirstScreen(benchmark::State& state) { medirApp(state, "Tela inicial exibida"); }

// Up to the screen after the start-up checks (nothing stored: they end after the version
// checks); the log names it as the start-up screen hands over to it.
void BM_AppAfterChecks(benchmark::State& state) { medirApp(state, "Primeira tela: "); }

// The same first frame of a bare window.
void BM_BareQtWindow(benchmark::State& state) {
  QTemporaryDir casa;
  const QString marca = casa.path() + QStringLiteral("/pronto");
  medir(state, casa.path(), "http://127.0.0.1:1/api", QStringLiteral(BARE_WINDOW_BIN), {marca}, marca, "pronto",
        "the bare window did not come up");
}

// The two side by side: each iteration starts the bare window, then the app to its first
// screen, so that both see the same load of the machine. The time is the app's; the counters
// give both medians and the median of the per-iteration ratios.
void BM_FirstScreenInterleaved(benchmark::State& state) {
  fake::FakeWebService servico;
  QTemporaryDir casa;
  const QString log = casa.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log");
  const QString marca = casa.path() + QStringLiteral("/pronto");
  std::vector<double> nua;
  std::vector<double> app;
  std::vector<double> razao;
  for (auto _ : state) {
    const std::optional<double> b = umaVez(casa.path(), "http://127.0.0.1:1/api", QStringLiteral(BARE_WINDOW_BIN),
                                           {marca}, marca, "pronto");
    const std::optional<double> a = umaVez(casa.path(), servico.baseUrl(), programaApp(),
                                           {QStringLiteral("-l")}, log, "Tela inicial exibida");
    if (!a || !b) {
      state.SkipWithError("a program did not reach its first frame (is a keyring session running?)");
      break;
    }
    nua.push_back(*b * 1e3);
    app.push_back(*a * 1e3);
    razao.push_back(*a / *b);
    state.SetIterationTime(*a);
  }
  state.counters["bare_ms_median"] = mediana(nua);
  state.counters["app_ms_median"] = mediana(app);
  state.counters["ratio_median"] = mediana(razao);
  state.counters["ratio_of_medians"] = mediana(nua) > 0 ? mediana(app) / mediana(nua) : 0.0;
}

BENCHMARK(BM_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AppFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AppAfterChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstScreenInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
