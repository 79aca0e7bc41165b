#pragma once

// The built cloudnorvale started as a user starts it, on the session's display and keyring, with
// files of its own under a temporary home, its session log on, every address it reaches on
// loopback and the web service at `url`; and the device's connection data kept in, and removed
// from, that keyring. Define CLOUDNORVALE_BIN to the program's path; CLOUDNORVALE_TEST_PROGRAM in
// the environment names another build to run instead (an older one, to see a test fail on it).
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <string>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "memory_secure_store.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "routes/device_authenticator.h"

// The session scripts/with-session.sh gives: a display and a bus with the keyring.
inline bool naSessaoDeTeste() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// Keeps `dados` (clear JSON) in the session's keyring as a registration leaves it: encrypted with
// this machine's validator, which the program works out again at every start. Returns the
// encrypted text kept.
inline QString guardarDadosDeConexao(const QByteArray& dados) {
  MemorySecureStore vazio;
  const QString validador = aguardar(DeviceAuthenticator(vazio).getValidation());
  const QString cifrado = cifrarConexao(dados, validador);
  KeychainSecureStore store;
  aguardar(store.write(QString::fromUtf8(SecureStore::kValidationToken), validador));
  aguardar(store.write(QString::fromUtf8(SecureStore::kJsonEncrypt), cifrado));
  return cifrado;
}

// Removes what the data kept and the program's runs on it leave in the keyring.
inline void esquecerDadosDeConexao() {
  KeychainSecureStore store;
  for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken, SecureStore::kBlackList})
    aguardar(store.remove(QString::fromUtf8(chave)));
}

class ProgramaReal {
 public:
  ~ProgramaReal() { encerrar(); }

  struct Modo {
    bool acessivel = true;  // the screens on the accessibility bus, for tests that drive them through it
    bool comLog = true;     // --ativalog (which also shows the advanced-access chip on "Suporte")
  };
  bool iniciar(const std::string& url, const QProcessEnvironment& extras = {}, Modo modo = {true, true}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (modo.acessivel)
      env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    else
      env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("CLOUDNORVALE_API_URL"), QString::fromStdString(url));
    for (const char* v : {"CLOUDNORVALE_PUBLIC_HOST", "CLOUDNORVALE_SERVICE_HOST", "CLOUDNORVALE_GATEWAY_HOST",
                          "CLOUDNORVALE_NTP_SERVER"})
      env.insert(QString::fromLatin1(v), QStringLiteral("127.0.0.1"));
    for (const QString& k : extras.keys()) env.insert(k, extras.value(k));
    _app.setProcessEnvironment(env);
    _app.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList argumentos;
    if (modo.comLog) argumentos << QStringLiteral("--ativalog");
    _app.start(qEnvironmentVariable("CLOUDNORVALE_TEST_PROGRAM", QStringLiteral(CLOUDNORVALE_BIN)), argumentos);
    return _app.waitForStarted(10000);
  }
  void encerrar() {
    if (_app.state() == QProcess::NotRunning) return;
    _app.terminate();
    if (!_app.waitForFinished(5000)) {
      _app.kill();
      _app.waitForFinished(5000);
    }
  }
  bool rodando() const { return _app.state() == QProcess::Running; }
  qint64 pid() const { return _app.processId(); }
  QString log() const {
    QFile f(_home.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString home() const { return _home.path(); }

 private:
  QTemporaryDir _home;
  QProcess _app;
};

// A test's fixture around the real program in the session scripts/with-session.sh gives: after each
// test the program is ended (before the fakes it talks to go) and its connection data removed.
template <class Base = ::testing::Test>
class TesteDoProgramaReal : public Base {
 protected:
  void SetUp() override { ASSERT_TRUE(naSessaoDeTeste()) << "run under scripts/with-session.sh"; }
  void TearDown() override {
    _app.encerrar();
    esquecerDadosDeConexao();
  }

  ProgramaReal _app;
};
