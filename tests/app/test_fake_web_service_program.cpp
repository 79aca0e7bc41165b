// The fake web service as the program that scripts/run.sh starts: it listens on the given
// port, answers the app's calls and stops on SIGTERM; when it cannot listen, the script stops before
// the app starts.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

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

// A second fake on a port the first holds does not bind beside it (and take some of its connections): it
// says it cannot listen and ends, and the first goes on serving.
TEST(FakeWebServiceProgram, ASecondOneOnTheSamePortEnds) {
  int porta = 0;
  {
    fake::FakeWebService livre;
    porta = livre.port();
  }
  QProcess primeiro;
  primeiro.start(QStringLiteral(FAKE_WEB_SERVICE_BIN), {QStringLiteral("--port"), QString::number(porta)});
  ASSERT_TRUE(primeiro.waitForReadyRead(10000));
  QProcess segundo;
  segundo.setProcessChannelMode(QProcess::MergedChannels);
  segundo.start(QStringLiteral(FAKE_WEB_SERVICE_BIN), {QStringLiteral("--port"), QString::number(porta)});
  const bool terminou = segundo.waitForFinished(10000);
  const std::string saida = segundo.readAll().toStdString();
  if (!terminou) {
    segundo.kill();
    segundo.waitForFinished(5000);
  }
  EXPECT_TRUE(terminou) << saida;
  EXPECT_EQ(segundo.exitCode(), 1) << saida;
  EXPECT_NE(saida.find("cannot listen"), std::string::npos) << saida;
  EXPECT_EQ(primeiro.state(), QProcess::Running);
  primeiro.terminate();
  EXPECT_TRUE(primeiro.waitForFinished(10000));
}

// The processes descending from `raiz` (itself included), by their parents in /proc.
std::set<pid_t> Descendentes(pid_t raiz) {
  std::map<pid_t, pid_t> pais;
  for (const QString& nome : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numero = false;
    const pid_t pid = nome.toInt(&numero);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nome));
    if (!numero || !stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray linha = stat.readAll();
    const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
    if (campos.size() > 1 && campos[0] != "Z") pais[pid] = campos[1].toInt();
  }
  std::set<pid_t> encontrados{raiz};
  for (bool novo = true; novo;) {
    novo = false;
    for (const auto& [pid, pai] : pais)
      if (encontrados.count(pai) && encontrados.insert(pid).second) novo = true;
  }
  return encontrados;
}

// Empty once the process has ended (a process that ended but was not yet waited for has none either).
QByteArray LinhaDeComando(pid_t pid) {
  QFile arquivo(QStringLiteral("/proc/%1/cmdline").arg(pid));
  return arquivo.open(QIODevice::ReadOnly) ? arquivo.readAll() : QByteArray();
}

QByteArray Ambiente(pid_t pid, const QByteArray& nome) {
  QFile arquivo(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!arquivo.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& item : arquivo.readAll().split('\0'))
    if (item.startsWith(nome + '=')) return item.mid(nome.size() + 1);
  return {};
}

// The app run by scripts/run.sh (its part that runs what is built) without a display, ended from outside
// while it runs: a signal to the script, Ctrl+C in its terminal (SIGINT to its process group) or the
// terminal closed (SIGHUP). The script ends, the app and its private session end with it, and the
// session's home folder goes.
TEST(FakeWebServiceProgram, RunEndedFromOutsideLeavesNothingBehind) {
  struct Caso {
    const char* nome;
    int sinal;
    bool grupo;
  };
  for (const Caso& caso : {Caso{"SIGTERM to the script", SIGTERM, false}, Caso{"Ctrl+C", SIGINT, true},
                           Caso{"terminal closed", SIGHUP, true}}) {
    SCOPED_TRACE(caso.nome);
    int porta = 0;
    {
      fake::FakeWebService livre;
      porta = livre.port();
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CLOUDNORVALE_LOCAL_PORT"), QString::number(porta));
    env.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(BUILD_DIR));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "CLOUDNORVALE_LOCAL_REGISTRO", "DBUS_SESSION_BUS_ADDRESS"})
      env.remove(QString::fromLatin1(name));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setChildProcessModifier([] { setsid(); });
    run.start(QStringLiteral("sh"), {QStringLiteral(RUN_LOCAL_SCRIPT)});
    ASSERT_TRUE(run.waitForStarted(10000));
    const pid_t raiz = static_cast<pid_t>(run.processId());
    // Up to 120 s for the app to start in its session.
    pid_t app = 0;
    for (int i = 0; i < 1200 && app == 0 && run.state() == QProcess::Running; ++i) {
      for (pid_t pid : Descendentes(raiz)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "cloudnorvale") app = pid;
      }
      if (app == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const QByteArray casa = app ? Ambiente(app, "HOME") : QByteArray();
    // Each process of the run by its command line, which a later process given its number would not share.
    std::map<pid_t, QByteArray> sessao;
    for (pid_t pid : Descendentes(raiz))
      if (pid != raiz) sessao[pid] = LinhaDeComando(pid);
    if (app == 0 || casa.isEmpty()) {
      ::kill(-raiz, SIGKILL);
      run.waitForFinished(10000);
      FAIL() << "the app did not start: " << run.readAll().toStdString();
    }
    EXPECT_TRUE(casa.startsWith("/tmp/cn-session-home.")) << casa.toStdString();
    ::kill(caso.grupo ? -raiz : raiz, caso.sinal);
    const bool terminou = run.waitForFinished(60000);
    // What is left of the session, a moment later (up to 30 s).
    std::set<pid_t> restantes;
    for (int i = 0; i < 300; ++i) {
      restantes.clear();
      for (const auto& [pid, linha] : sessao)
        if (!linha.isEmpty() && LinhaDeComando(pid) == linha) restantes.insert(pid);
      if (restantes.empty() && !QFile::exists(QString::fromLocal8Bit(casa))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(terminou) << run.readAll().toStdString();
    std::string quais;
    for (pid_t pid : restantes) quais += " [" + QString::fromLocal8Bit(sessao[pid]).replace(QLatin1Char('\0'), QLatin1Char(' ')).toStdString() + "]";
    EXPECT_TRUE(restantes.empty()) << "still running:" << quais;
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(casa))) << casa.toStdString();
    for (pid_t pid : restantes) ::kill(pid, SIGKILL);
    if (!terminou) {
      ::kill(-raiz, SIGKILL);
      run.waitForFinished(10000);
    }
    QDir(QString::fromLocal8Bit(casa)).removeRecursively();
  }
}

}  // namespace
