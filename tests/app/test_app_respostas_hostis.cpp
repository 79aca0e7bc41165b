// The real program on the test session's display, with its real keyring, against the fake web
// service answering hostile bodies: the app reads them as unusable answers and keeps running.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "fake_web_service.h"

namespace {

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
    _app.setProcessEnvironment(env);
    _app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _app.start(QStringLiteral(CLOUDNORVALE_BIN), {QStringLiteral("--ativalog")});
    ASSERT_TRUE(_app.waitForStarted(10000));
  }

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

  QTemporaryDir _home;
  fake::FakeWebService _servico;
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

}  // namespace
