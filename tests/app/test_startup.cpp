// Start-up of the real program, offscreen, in a private home.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Each test runs the built program as a child process in its own temporary home, so its logs and
// settings never reach another test or the real user folders.
class Startup : public ::testing::Test {
 protected:
  // Every path handed to the program is built from _home, so no test can run without a valid
  // temporary directory.
  void SetUp() override { ASSERT_TRUE(_home.isValid()); }
  // Asks the program to stop and waits up to 5 s, then kills it and waits again, so a failed or
  // hung test leaves no child process behind.
  void TearDown() override {
    if (_app.state() != QProcess::NotRunning) {
      _app.terminate();
      if (!_app.waitForFinished(5000)) {
        _app.kill();
        _app.waitForFinished(5000);
      }
    }
  }

  QString dataHome() const { return _home.path() + QStringLiteral("/data"); }
  // The log lands under XDG_DATA_HOME, which start() points at this private data folder; the file
  // name is matched literally, space included.
  QString logPath() const { return dataHome() + QStringLiteral("/cloudnorvale/logs/astrel 3.log"); }

  // The copied system environment keeps what the program needs to run, while these four variables
  // make it draw offscreen and put its home, data and config folders inside _home.
  void start(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.path() + QStringLiteral("/config"));
    _app.setProcessEnvironment(env);
    _app.start(QStringLiteral(CLOUDNORVALE_BIN), args);
    ASSERT_TRUE(_app.waitForStarted(10000));
  }

  // Lines of the log once it holds `ultimo`, waiting at most 15 s.
  QStringList waitForLog(const QString& ultimo) {
    // Up to 300 tries 50 ms apart, about 15 s; the file is reopened on each try because the
    // program may create it or append to it after the first look.
    for (int i = 0; i < 300; ++i) {
      QFile f(logPath());
      if (f.open(QIODevice::ReadOnly)) {
        const QString texto = QString::fromUtf8(f.readAll());
        // The whole log is returned, not only the marker line, so callers can check the lines
        // written before it.
        if (texto.contains(ultimo)) return texto.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      }
      // A program that has exited will write nothing more, so waiting longer is pointless.
      if (_app.state() == QProcess::NotRunning) break;
      QThread::msleep(50);
    }
    // An empty list means the marker never came, by timeout or by exit; callers assert on it.
    return {};
  }

  // True when the program is still running after `ms`.
  bool stillRunningAfter(int ms) { return !_app.waitForFinished(ms) && _app.state() == QProcess::Running; }

  // Declared before _app, so it is destroyed after the process object; QTemporaryDir then removes
  // the folder with everything the program wrote.
  QTemporaryDir _home;
  QProcess _app;
};

// The message starts at column 30: the 23-character timestamp and a space fill 0 to 23, "[INF]"
// fills 24 to 28 and a space sits at 29; any " | dados=" suffix is cut off.
QString messageOf(const QString& line) {
  // "yyyy-MM-dd HH:mm:ss.SSS [INF] message | dados=..."
  QString m = line.mid(30);
  const qsizetype d = m.indexOf(QStringLiteral(" | dados="));
  return d >= 0 ? m.left(d) : m;
}

TEST_F(Startup, LogSwitchedOnByArgumentsRecordsTheStartUp) {
  // The level is padded and upper-case on purpose, so a logged "debug" shows the program trims and
  // lowercases it.
  start({QStringLiteral("--ativalog"), QStringLiteral("--nivel"), QStringLiteral(" DEBUG ")});
  const QStringList lines = waitForLog(QStringLiteral("[INF] runapp"));
  ASSERT_FALSE(lines.isEmpty()) << _app.readAllStandardError().toStdString();

  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("===== INÍCIO SESSÃO "))) << lines[0].toStdString();
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(messageOf(lines[1]), QStringLiteral("Log ativado por argumento."));
  EXPECT_EQ(lines[1].mid(24, 5), QStringLiteral("[INF]"));

  // The 8 skipped characters are "| dados=", which leaves only the JSON text.
  const QString dados = lines[1].mid(lines[1].indexOf(QStringLiteral("| dados=")) + 8);
  const QJsonObject o = QJsonDocument::fromJson(dados.toUtf8()).object();
  EXPECT_EQ(o.keys().size(), 5);
  EXPECT_EQ(o.value(QStringLiteral("nivel")).toString(), QStringLiteral("debug"));
  // Expecting "linux" ties the test to Linux, which the /proc read in the next test also needs.
  EXPECT_EQ(o.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
  EXPECT_EQ(o.value(QStringLiteral("pid")).toInteger(), _app.processId());
  // Compared as canonical paths, so a relative or symlinked build path still matches.
  EXPECT_EQ(o.value(QStringLiteral("executable")).toString(), QFileInfo(QStringLiteral(CLOUDNORVALE_BIN)).canonicalFilePath());
  // The arguments are recorded as given, padding included, unlike the level.
  EXPECT_EQ(o.value(QStringLiteral("args")).toArray(),
            QJsonArray({QStringLiteral("--ativalog"), QStringLiteral("--nivel"), QStringLiteral(" DEBUG ")}));
  // Keys in the order readers of the log expect.
  EXPECT_LT(dados.indexOf(QStringLiteral("\"args\"")), dados.indexOf(QStringLiteral("\"nivel\"")));
  // The order is checked in the raw text because QJsonObject keeps its keys sorted and loses the
  // written order.
  EXPECT_LT(dados.indexOf(QStringLiteral("\"nivel\"")), dados.indexOf(QStringLiteral("\"pid\"")));
  EXPECT_LT(dados.indexOf(QStringLiteral("\"pid\"")), dados.indexOf(QStringLiteral("\"platform\"")));
  EXPECT_LT(dados.indexOf(QStringLiteral("\"platform\"")), dados.indexOf(QStringLiteral("\"executable\"")));

  QStringList messages;
  // The first two lines, the banner and the argument line, are checked above, so the search starts
  // at the third.
  for (qsizetype i = 2; i < lines.size(); ++i) messages << messageOf(lines[i]);
  const qsizetype modelos = messages.indexOf(QStringLiteral("Inicializa modelos/serviços."));
  // Matched with its leading and trailing spaces exactly as written.
  const qsizetype janela = messages.indexOf(QStringLiteral(" Window Manager: inicializa "));
  const qsizetype run = messages.indexOf(QStringLiteral("runapp"));
  ASSERT_GE(modelos, 0);
  // A missing message gives -1 and fails these comparisons, so both absence and wrong order show.
  EXPECT_GT(janela, modelos);
  EXPECT_GT(run, janela);
  EXPECT_FALSE(messages.contains(QStringLiteral("Falha ao preparar janela")));
  EXPECT_TRUE(stillRunningAfter(200));
}

// The first screen maps none of the libraries that only the diagnostics use: the printer
// inventory's libcups (with gnutls and avahi) and the archive's libzip. (krb5 stays: Qt Network
// links it.)
TEST_F(Startup, FirstScreenLoadsNoLibraryOfTheDiagnostics) {
  start({QStringLiteral("-l")});
  // "-l" alone turns the log on; waiting for this message means the first screen is up before the
  // mappings are read.
  ASSERT_FALSE(waitForLog(QStringLiteral("Tela inicial exibida")).isEmpty()) << _app.readAllStandardError().toStdString();
  // /proc/<pid>/maps lists every file mapped into the child's memory at this moment.
  QFile maps(QStringLiteral("/proc/%1/maps").arg(_app.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QString mapeado = QString::fromUtf8(maps.readAll());
  // Finding the widgets library proves the file was read and the name search works, so the
  // absences below mean something.
  ASSERT_TRUE(mapeado.contains(QStringLiteral("libQt6Widgets")));
  // The leading slash and ".so" anchor each name to a library file while still matching versioned
  // file names that follow ".so".
  for (const char* biblioteca : {"/libcups.so", "/libzip.so", "/libgnutls.so", "/libavahi-client.so"}) {
    EXPECT_FALSE(mapeado.contains(QLatin1String(biblioteca))) << biblioteca;
  }
}

TEST_F(Startup, LevelAbsentIsLoggedAsAuto) {
  start({QStringLiteral("-l")});
  const QStringList lines = waitForLog(QStringLiteral("[INF] runapp"));
  ASSERT_GE(lines.size(), 2);
  // With no --nivel the level is logged as "info(auto)".
  EXPECT_TRUE(lines[1].contains(QStringLiteral("\"nivel\":\"info(auto)\""))) << lines[1].toStdString();
}

TEST_F(Startup, NoArgumentsWritesNoLog) {
  start({});
  EXPECT_TRUE(stillRunningAfter(1500)) << _app.readAllStandardError().toStdString();
  // With the log off, not even the log folder may be created.
  EXPECT_FALSE(QDir(dataHome() + QStringLiteral("/cloudnorvale/logs")).exists());
}

TEST_F(Startup, LogFolderThatCannotBeMadeLeavesTheAppRunningWithTheLogOff) {
  ASSERT_TRUE(QDir().mkpath(dataHome()));
  // A plain file where the program's data folder should be makes creating the logs folder beneath
  // it fail.
  QFile blocker(dataHome() + QStringLiteral("/cloudnorvale"));  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  start({QStringLiteral("--ativalog")});
  // The console line comes at step 3; on a loaded machine that may take a while.
  QString console;
  // Standard error is read piece by piece for up to about 15 s and accumulated, since each read
  // drains what was buffered.
  for (int i = 0; i < 300 && !console.contains(QStringLiteral("Falha ao iniciar o log")); ++i) {
    _app.waitForReadyRead(50);
    console += QString::fromLocal8Bit(_app.readAllStandardError());
    if (_app.state() == QProcess::NotRunning) break;
  }
  EXPECT_TRUE(console.contains(QStringLiteral("Falha ao iniciar o log"))) << console.toStdString();
  EXPECT_TRUE(stillRunningAfter(1000));
  // No log file may appear.
  EXPECT_FALSE(QFile::exists(logPath()));
}

}  // namespace
