// The services every later test relies on are up: the private cupsd with its two queues and the
// session keyring. Run under scripts/test.sh (or services-up.sh + with-session.sh).
#include <QProcess>
#include <QUuid>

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

}  // namespace
