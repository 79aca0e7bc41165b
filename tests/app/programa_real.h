#pragma once

// The built cloudnorvale started as a user starts it, on the session's display and keyring, with
// files of its own under a temporary home, its session log on, every address it reaches on
// loopback and the web service at `url`. Define CLOUDNORVALE_BIN to the program's path.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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
    _app.start(QStringLiteral(CLOUDNORVALE_BIN), argumentos);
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
  QString log() const {
    QFile f(_home.path() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString home() const { return _home.path(); }

 private:
  QTemporaryDir _home;
  QProcess _app;
};
