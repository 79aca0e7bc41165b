// The services every later test relies on are up: the private cupsd with its two queues and the
// session keyring. Run under scripts/test.sh (or services-up.sh + with-session.sh).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(5000)) return QStringLiteral("<did not start>");
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(2000);
    return QStringLiteral("<timed out>");
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(TestServices, PrivateCupsdHasTheQueues) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("CUPS_SERVER")) << "CUPS_SERVER unset: start scripts/services-up.sh";
  const QString queues = run(QStringLiteral("lpstat"), {QStringLiteral("-e")});
  EXPECT_TRUE(queues.split(QLatin1Char('\n')).contains(QStringLiteral("Sim"))) << queues.toStdString();
  EXPECT_TRUE(queues.split(QLatin1Char('\n')).contains(QStringLiteral("PDF"))) << queues.toStdString();
  EXPECT_TRUE(run(QStringLiteral("lpstat"), {QStringLiteral("-d")}).contains(QStringLiteral("PDF")));
}

TEST(TestServices, SessionKeyringStoresAndReturnsASecret) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "no session bus: run under scripts/with-session.sh";
  const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
  run(QStringLiteral("secret-tool"),
      {QStringLiteral("store"), QStringLiteral("--label=cn-test"), QStringLiteral("cn-test"), key}, "valor-de-teste");
  EXPECT_EQ(run(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("cn-test"), key}),
            QStringLiteral("valor-de-teste"));
  run(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("cn-test"), key});
}

// The services' folder is private: no one but its owner (and, for root's cupsd, the lp group
// that its backends run as) may list it or reach inside.
TEST(TestServices, StateFolderIsPrivate) {
  const QByteArray state = qgetenv("SERVICES_STATE");
  ASSERT_FALSE(state.isEmpty()) << "SERVICES_STATE unset: source the env file of scripts/services-up.sh";
  struct stat st {};
  ASSERT_EQ(::lstat(state.constData(), &st), 0) << state.constData();
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0007, 0u) << std::oct << st.st_mode;
  EXPECT_EQ(st.st_mode & 0060, 0u) << std::oct << st.st_mode;
}

// Run as root on the folder they are given, the scripts remove it, fill it and kill the PIDs
// listed in it: a symbolic link or another user's folder is refused before any of that.
TEST(ServicesScripts, RefuseAFolderThatIsALinkOrAnotherUsers) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess vitima;  // a live process whose PID is planted as the cupsd's
  vitima.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(vitima.waitForStarted(5000));
  const QByteArray pid = QByteArray::number(vitima.processId());
  auto plantar = [&](const QString& pasta) {
    ASSERT_TRUE(QDir().mkpath(pasta));
    QFile f(pasta + QStringLiteral("/cupsd.pid"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pid + '\n');
  };

  const QString alvo = dir.filePath(QStringLiteral("alvo"));
  plantar(alvo);
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(alvo, link));
  QStringList casos{link};
  if (::geteuid() == 0) {  // only root can hand a folder to another user
    const QString alheia = dir.filePath(QStringLiteral("alheia"));
    plantar(alheia);
    ASSERT_EQ(::chown(alheia.toLocal8Bit().constData(), 65534, 65534), 0);
    casos << alheia;
  }

  for (const QString& state : casos) {
    for (const char* script : {"services-down.sh", "services-up.sh"}) {
      SCOPED_TRACE(state.toStdString() + " " + script);
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("SERVICES_STATE"), state);
      // Nothing may start even if the refusal failed: no cupsd on this path, ports unusable.
      env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
      env.insert(QStringLiteral("SERVICES_CUPS_PORT"), QStringLiteral("1"));
      env.insert(QStringLiteral("SERVICES_IPPEVE_PORT"), QStringLiteral("1"));
      p.setProcessEnvironment(env);
      p.start(QStringLiteral("sh"), {QStringLiteral(SCRIPTS_DIR "/") + QString::fromLatin1(script)});
      ASSERT_TRUE(p.waitForFinished(30000));
      EXPECT_NE(p.exitCode(), 0);
      EXPECT_TRUE(p.readAllStandardError().contains("refusing"));
      EXPECT_EQ(::kill(static_cast<pid_t>(vitima.processId()), 0), 0) << "planted PID was killed";
      EXPECT_TRUE(QFile::exists(state + QStringLiteral("/cupsd.pid")));
    }
  }
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(QDir(alvo).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("cupsd.pid")});
  vitima.kill();
  vitima.waitForFinished(5000);
}

}  // namespace
