// Start-up time of the access app, from process start until its first screen is up, offscreen,
// with the fake web service answering at once (nothing stored: the checks end after the
// version checks). The reference is a bare Qt Widgets window started the same way; the ratio
// of the two shows what the app's start-up adds. Each iteration starts a fresh process.
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "fake_web_service.h"

namespace {

constexpr int kLimiteMs = 20000;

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

// Runs the app until its log holds `marca`.
void medirApp(benchmark::State& state, const char* marca) {
  fake::FakeWebService servico;
  QTemporaryDir casa;
  const QString log = casa.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log");
  for (auto _ : state) {
    QFile::remove(log);
    QProcess app;
    app.setProcessEnvironment(ambiente(casa.path(), servico.baseUrl()));
    QElapsedTimer t;
    t.start();
    app.start(QStringLiteral(CLOUDNORVALE_BIN), {QStringLiteral("-l")});
    bool pronto = false;
    while (!pronto && t.elapsed() < kLimiteMs && app.state() != QProcess::NotRunning) {
      QFile f(log);
      if (f.open(QIODevice::ReadOnly)) pronto = f.readAll().contains(marca);
      if (!pronto) QThread::usleep(500);
    }
    const double segundos = t.nsecsElapsed() / 1e9;
    encerrar(app);
    if (!pronto) {
      state.SkipWithError("the app did not reach its first screen (is a keyring session running?)");
      break;
    }
    state.SetIterationTime(segundos);
  }
}

// Up to the first screen after the start-up checks: the log names it as the start-up screen
// hands over to it.
void BM_AppFirstScreen(benchmark::State& state) { medirApp(state, "Primeira tela: "); }

void BM_BareQtWindow(benchmark::State& state) {
  QTemporaryDir casa;
  for (auto _ : state) {
    QProcess janela;
    janela.setProcessEnvironment(ambiente(casa.path(), "http://127.0.0.1:1/api"));
    QElapsedTimer t;
    t.start();
    janela.start(QStringLiteral(BARE_WINDOW_BIN), {});
    bool pronto = false;
    while (!pronto && t.elapsed() < kLimiteMs && janela.state() != QProcess::NotRunning) {
      janela.waitForReadyRead(5);
      pronto = janela.readAllStandardOutput().contains("pronto");
    }
    const double segundos = t.nsecsElapsed() / 1e9;
    encerrar(janela);
    if (!pronto) {
      state.SkipWithError("the bare window did not come up");
      break;
    }
    state.SetIterationTime(segundos);
  }
}

BENCHMARK(BM_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AppFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
