// The real program on the test session's display, with its real keyring, against the fake web
// service answering hostile bodies: the app reads them as unusable answers and keeps running, and
// its window keeps answering while it reads them.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "fake_web_service.h"
#include "sonda_janela.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A figure of /proc/<pid>/status in bytes ("VmHWM": the peak of resident memory), 0 when unread.
qint64 memoriaDe(qint64 pid, const char* campo) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray prefixo = QByteArray(campo) + ':';
  for (const QByteArray& linha : f.readAll().split('\n')) {
    if (linha.startsWith(prefixo)) return linha.mid(prefixo.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

std::string aninhado(int niveis) {
  return std::string(static_cast<std::size_t>(niveis), '[') + std::string(static_cast<std::size_t>(niveis), ']');
}

class AppRespostasHostis : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_home.isValid());
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the display of scripts/with-session.sh";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "needs the keyring of scripts/with-session.sh";
  }
  void TearDown() override {
    if (_app.state() == QProcess::NotRunning) return;
    _app.terminate();
    if (!_app.waitForFinished(5000)) {
      _app.kill();
      _app.waitForFinished(5000);
    }
  }

  void start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("CLOUDNORVALE_API_URL"), QString::fromStdString(_servico.baseUrl()));
    env.insert(QStringLiteral("CLOUDNORVALE_HTTP_TIMEOUT_MS"), QStringLiteral("10000"));
    env.insert(QStringLiteral("CLOUDNORVALE_PRIVATE_DIR"), privada());
    _app.setProcessEnvironment(env);
    _app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _app.start(QStringLiteral(CLOUDNORVALE_BIN), {QStringLiteral("--ativalog")});
    ASSERT_TRUE(_app.waitForStarted(10000));
    _pid = _app.processId();
  }

  QString privada() const { return _home.path() + QStringLiteral("/privada"); }

  QString log() const {
    QFile f(_home.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Waits at most 30 s for the log to hold `texto` while the program runs.
  bool logHolds(const QString& texto) {
    for (int i = 0; i < 600; ++i) {
      if (log().contains(texto)) return true;
      // The wait also lets the process object notice an exit.
      if (_app.waitForFinished(50) || _app.state() == QProcess::NotRunning) return log().contains(texto);
    }
    return false;
  }

  // The longest the app's window took to answer a ping, pinging it from its first appearance until
  // `terminou` holds and `depois` more have passed (at most `limite` in all). A ping without an
  // answer counts as the time it waited.
  std::chrono::milliseconds maiorEspera(const std::function<bool()>& terminou, std::chrono::milliseconds depois,
                                        std::chrono::milliseconds limite) {
    using namespace std::chrono_literals;
    SondaJanela sonda;
    EXPECT_TRUE(sonda.conectada());
    QElapsedTimer total;
    total.start();
    xcb_window_t janela = 0;
    while (janela == 0 && total.elapsed() < limite.count() && _app.state() == QProcess::Running) {
      janela = sonda.janelaDe(static_cast<pid_t>(_app.processId()));
      if (janela == 0) _app.waitForFinished(20);
    }
    EXPECT_NE(janela, 0u) << "the app showed no window";
    std::chrono::milliseconds maior{0};
    std::optional<qint64> fim;
    _pings = 0;
    while (janela != 0 && total.elapsed() < limite.count() && _app.state() == QProcess::Running) {
      const auto espera = sonda.pingar(janela, 10s);
      maior = std::max(maior, espera.value_or(10s));
      ++_pings;
      if (!fim && terminou()) fim = total.elapsed() + depois.count();
      if (fim && total.elapsed() >= *fim) break;
      _app.waitForFinished(20);  // pace the pings; also notices an exit
    }
    EXPECT_TRUE(fim.has_value()) << "did not finish within " << limite.count() << " ms";
    return maior;
  }

  // Offers version 9.9.9 with an installer of `tamanho` bytes, sent with its length or in chunks,
  // and runs the app until the update has failed (no trust anchors in a test build): gives the
  // longest ping of the window meanwhile; `_picoAntes` and `_picoDepois` the process's peak
  // memory when the download was asked and at the end.
  std::chrono::milliseconds atualizar(qint64 tamanho, bool emPedacos) {
    using namespace std::chrono_literals;
    fake::ScriptedAnswer versao;
    versao.body = R"({"sucesso":true,"objeto":{"numeroVersao":"9.9.9","urlDownload":"http://127.0.0.1:)" +
                  std::to_string(_servico.port()) + R"(/arquivos/instalador.exe"}})";
    _servico.script("POST", "Servidor/VerificaVersaoCloud", versao);
    fake::ScriptedAnswer instalador;
    instalador.contentType = "application/octet-stream";
    instalador.body = std::string(static_cast<std::size_t>(tamanho), 'i');
    instalador.chunked = emPedacos;
    _servico.script("GET", "/arquivos/instalador.exe", instalador);
    _servico.respondWith([this](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
      if (r.path == "/arquivos/instalador.exe") _picoAntes = memoriaDe(_pid, "VmHWM");
      return std::nullopt;
    });
    start();
    const auto maior = maiorEspera(
        [this] {
          return !_servico.requestsTo("/arquivos/instalador.exe").empty() &&
                 log().contains(QStringLiteral("Problema ao baixar atualização"));
        },
        1s, 120s);
    _picoDepois = memoriaDe(_pid, "VmHWM");
    RecordProperty("pico_antes_MiB", static_cast<int>(_picoAntes / kMiB));
    RecordProperty("pico_depois_MiB", static_cast<int>(_picoDepois / kMiB));
    RecordProperty("maior_espera_ms", static_cast<int>(maior.count()));
    return maior;
  }

  QTemporaryDir _home;
  fake::FakeWebService _servico;
  int _pings = 0;
  std::atomic<qint64> _pid{0};
  std::atomic<qint64> _picoAntes{0};
  qint64 _picoDepois = 0;
  QProcess _app;
};

TEST_F(AppRespostasHostis, ADeepAnswerToTheVersionChecksLeavesTheAppRunning) {
  // The answer seen in the field: 200 KB, 100,000 levels under "sucesso".
  fake::ScriptedAnswer fundo;
  fundo.body = R"({"sucesso":)" + aninhado(100000) + "}";
  _servico.script("POST", "Servidor/VerificaVersaoCloud", fundo);
  _servico.script("POST", "Servidor/VerificaVersaoAtivaCloud", fundo);
  start();

  // The version check reads the answer as none and says so; the start-up goes on.
  EXPECT_TRUE(logHolds(QStringLiteral("Problema ao baixar atualização"))) << log().toStdString();
  EXPECT_FALSE(_servico.requestsTo("Servidor/VerificaVersaoAtivaCloud").empty());
  EXPECT_FALSE(_app.waitForFinished(3000)) << "exit " << _app.exitCode() << ", status " << _app.exitStatus();
  EXPECT_EQ(_app.state(), QProcess::Running);
}

TEST_F(AppRespostasHostis, AnswersOfManyEmptyObjectsToTheVersionChecksLeaveTheWindowAnswering) {
  using namespace std::chrono_literals;
  // 8 MiB, the largest answer read: millions of values, each its own allocation.
  constexpr std::size_t kTamanho = 8 * 1024 * 1024;
  fake::ScriptedAnswer vazios;
  vazios.body = "[{}";
  while (vazios.body.size() + 4 <= kTamanho) vazios.body += ",{}";
  vazios.body += "]";
  _servico.script("POST", "Servidor/VerificaVersaoCloud", vazios);
  _servico.script("POST", "Servidor/VerificaVersaoAtivaCloud", vazios);
  start();

  // Pinged until both answers were sent and the first one read (its failure is logged), then 3 s
  // more, the time left for the second one.
  const auto maior = maiorEspera(
      [this] {
        return !_servico.requestsTo("Servidor/VerificaVersaoAtivaCloud").empty() &&
               log().contains(QStringLiteral("Problema ao baixar atualização"));
      },
      3s, 60s);
  RecordProperty("maior_espera_ms", static_cast<int>(maior.count()));
  EXPECT_LT(maior.count(), 500) << "the window took " << maior.count() << " ms to answer (" << _pings << " pings)";
  EXPECT_EQ(_app.state(), QProcess::Running);
}

// An installer near the download bound, and one past it sent in chunks with no length: each goes
// to its file as it arrives (or is refused), so the app's memory grows by far less than the body.
TEST_F(AppRespostasHostis, ALargeInstallerGoesToItsFileAsItArrives) {
  const auto maior = atualizar(255 * kMiB, false);
  ASSERT_FALSE(_servico.requestsTo("/arquivos/instalador.exe").empty());
  EXPECT_GT(_picoAntes.load(), 0);
  EXPECT_LT(_picoDepois - _picoAntes, 32 * kMiB)
      << "peak " << _picoDepois / kMiB << " MiB, " << _picoAntes / kMiB << " MiB when the download began";
  EXPECT_LT(maior.count(), 500) << "the window took " << maior.count() << " ms to answer (" << _pings << " pings)";
  // Nothing that failed the check stays in the private folder.
  EXPECT_TRUE(QDir(privada()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
      << QDir(privada()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString();
  EXPECT_EQ(_app.state(), QProcess::Running);
}

TEST_F(AppRespostasHostis, AChunkedInstallerPastTheBoundIsRefusedAsItArrives) {
  const auto maior = atualizar(300 * kMiB, true);
  ASSERT_FALSE(_servico.requestsTo("/arquivos/instalador.exe").empty());
  EXPECT_GT(_picoAntes.load(), 0);
  EXPECT_LT(_picoDepois - _picoAntes, 32 * kMiB)
      << "peak " << _picoDepois / kMiB << " MiB, " << _picoAntes / kMiB << " MiB when the download began";
  EXPECT_LT(maior.count(), 500) << "the window took " << maior.count() << " ms to answer (" << _pings << " pings)";
  EXPECT_TRUE(QDir(privada()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(_app.state(), QProcess::Running);
}

}  // namespace
