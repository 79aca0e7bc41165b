// The fake web service as the program that scripts/run.sh starts: it listens on the given
// port, answers the app's calls and stops on SIGTERM; when it cannot listen, the script stops before
// the app starts.
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/api.h"
#include "controllers/publico_controller.h"
#include "aguardar.h"
#include "fake_web_service.h"
#include "scoped_env.h"

namespace {

TEST(FakeWebServiceProgram, ServesTheAppOnTheGivenPortUntilTerminated) {
  int porta = 0;
  {
    fake::FakeWebService livre;  // an ephemeral port that was free a moment ago
    porta = livre.port();
  }
  QProcess programa;
  programa.start(QStringLiteral(FAKE_WEB_SERVICE_BIN), {QStringLiteral("--port"), QString::number(porta)});
  ASSERT_TRUE(programa.waitForStarted(10000));
  ASSERT_TRUE(programa.waitForReadyRead(10000));
  const QString linha = QString::fromUtf8(programa.readLine()).trimmed();
  const QString base = QStringLiteral("http://127.0.0.1:%1/api").arg(porta);
  EXPECT_EQ(linha, QStringLiteral("fake_web_service: ") + base);

  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", base.toStdString()};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};
  PublicoController controller;
  const PublicUpdate lista = aguardar(controller.listaAcessoRemoto());
  ASSERT_TRUE(lista.objeto.has_value());
  EXPECT_FALSE(lista.objeto->isEmpty());
  API api;
  const ResponseAPI ativa = aguardar(api.post(QStringLiteral("Servidor/VerificaVersaoAtivaCloud"), {}));
  ASSERT_TRUE(ativa.map.has_value());
  EXPECT_EQ(ativa.map->at("sucesso"), true);

  programa.terminate();
  ASSERT_TRUE(programa.waitForFinished(10000));
  EXPECT_EQ(programa.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(programa.exitCode(), 0);
}

TEST(FakeWebServiceProgram, RefusesABadPort) {
  QProcess programa;
  programa.start(QStringLiteral(FAKE_WEB_SERVICE_BIN), {QStringLiteral("--port"), QStringLiteral("abc")});
  ASSERT_TRUE(programa.waitForFinished(10000));
  EXPECT_EQ(programa.exitCode(), 2);
}

// Another program holds the port: scripts/run.sh (its part that runs what is built) says so, names the
// setting that changes the port, and ends without starting the app, which would have sent its calls to
// that program.
TEST(FakeWebServiceProgram, RunStopsWhenItsPortIsHeldByAnotherProgram) {
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(other, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(other, 16), 0);
  ASSERT_EQ(getsockname(other, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const QString porta = QString::number(ntohs(at.sin_port));

  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CLOUDNORVALE_LOCAL_PORT"), porta);
  env.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(BUILD_DIR));
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "CLOUDNORVALE_LOCAL_REGISTRO"}) env.remove(QString::fromLatin1(name));
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  // A session of its own, so that an app it started by mistake goes with it.
  run.setChildProcessModifier([] { setsid(); });
  run.start(QStringLiteral("sh"), {QStringLiteral(RUN_LOCAL_SCRIPT)});
  ASSERT_TRUE(run.waitForStarted(10000));
  const bool ended = run.waitForFinished(120000);
  if (!ended) {
    ::kill(-static_cast<pid_t>(run.processId()), SIGKILL);
    run.waitForFinished(10000);
  }
  const QString saida = QString::fromUtf8(run.readAll());
  EXPECT_TRUE(ended) << saida.toStdString();
  EXPECT_EQ(run.exitCode(), 1) << saida.toStdString();
  EXPECT_TRUE(saida.contains(QStringLiteral("is not listening on 127.0.0.1:") + porta)) << saida.toStdString();
  EXPECT_TRUE(saida.contains(QStringLiteral("CLOUDNORVALE_LOCAL_PORT=N"))) << saida.toStdString();
  EXPECT_TRUE(saida.contains(QStringLiteral("the app is not started"))) << saida.toStdString();
  pollfd pending{other, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the other program's port";
  close(other);
}

}  // namespace
