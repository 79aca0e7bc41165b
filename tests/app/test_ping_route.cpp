// Link-quality worker: line tests, window and classes, and the worker against real and fake `ping`.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/types.h>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "aguardar.h"
#include "infra/registro_log.h"
#include "routes/ping_route.h"

namespace {

const QDateTime kT0(QDate(2026, 3, 7), QTime(14, 5, 9));

// Loads a recorded output from the PING_FIXTURES folder as trimmed lines. Trimming drops any
// carriage return from Windows-style line ends, and a final newline leaves one empty last line,
// which the window ignores. A failed open only records a test failure, so the caller still gets a
// list.
QStringList linhasDoArquivo(const QString& nome) {
  QFile f(QStringLiteral(PING_FIXTURES "/") + nome);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << nome.toStdString();
  QStringList linhas;
  for (const QByteArray& l : f.readAll().split('\n')) linhas.append(QString::fromLocal8Bit(l).trimmed());
  return linhas;
}

// A stand-in for `ping`: a shell script written to a private folder.
QString scriptFalso(const QTemporaryDir& dir, const QString& nome, const QString& corpo) {
  const QString caminho = dir.filePath(nome);
  QFile f(caminho);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  // The shebang makes the file runnable by exec. The body is the caller's shell text, and the
  // final newline ends its last command.
  f.write(("#!/bin/sh\n" + corpo + "\n").toUtf8());
  f.close();
  // Owner-only read, write and execute: the execute bit is what lets the worker start this file as
  // its ping program.
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return caminho;
}

}  // namespace

// Each row gives the latency _parseLatenciaMs must return and whether _ehFalhaDePing must flag the
// line as a lost ping. The rows pin several rules: matching ignores case; fractional times are
// truncated (12.3 → 12, and 99,9 with a comma → 99) but never fall below 1 (0.045 and "<1ms" → 1);
// headers, summaries and a network error line are neither an answer nor a loss.
TEST(PingRouteLinhas, LatenciaEPerda) {
  struct Caso {
    const char* linha;
    std::optional<int> latencia;
    bool perda;
  };
  const Caso casos[] = {
      {"Resposta de 8.8.8.8: bytes=32 tempo=12ms TTL=117", 12, false},
      {"Reply from 8.8.8.8: bytes=32 time=250ms TTL=117", 250, false},
      {"Resposta de 127.0.0.1: bytes=32 tempo<1ms TTL=128", 1, false},
      {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128", 1, false},
      {"REPLY FROM 10.0.0.1: BYTES=32 TIME=7MS TTL=64", 7, false},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", 1, false},
      {"64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=12.3 ms", 12, false},
      {"64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=99,9 ms", 99, false},
      {"PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.", std::nullopt, false},
      {"Disparando 8.8.8.8 com 32 bytes de dados:", std::nullopt, false},
      {"", std::nullopt, false},
      {"5 packets transmitted, 5 received, 0% packet loss, time 4103ms", std::nullopt, false},
      {"rtt min/avg/max/mdev = 0.053/0.064/0.078/0.010 ms", std::nullopt, false},
      {"Mínimo = 1ms, Máximo = 3ms, Média = 2ms", std::nullopt, false},
      {"ping: connect: Network is unreachable", std::nullopt, false},
      {"Esgotado o tempo limite do pedido.", std::nullopt, true},
      {"Tempo esgotado para a solicitação.", std::nullopt, true},
      {"Request timed out.", std::nullopt, true},
      {"Resposta de 192.168.0.1: Host de destino inacessível.", std::nullopt, true},
      {"Reply from 192.168.0.1: Destination host unreachable.", std::nullopt, true},
      {"From 127.0.0.1 icmp_seq=3 Destination Host Unreachable", std::nullopt, true},
      {"no answer yet for icmp_seq=5", std::nullopt, true},
  };
  for (const Caso& c : casos) {
    const QString linha = QString::fromUtf8(c.linha);
    // The line is streamed into each failure so the broken row is named.
    EXPECT_EQ(PingRoute::_parseLatenciaMs(linha), c.latencia) << c.linha;
    EXPECT_EQ(PingRoute::_ehFalhaDePing(linha), c.perda) << c.linha;
  }
}

// Each row fills a fresh window with answered pings at one latency plus some lost ones, then
// checks rate, mean and class. The mean covers answered pings only: 99 × 10 ms plus one loss gives
// 10, not 9. The rows pin these bounds: under 80 ms with a rate above 99% is class 4 (199 answered
// + 1 lost = 99.5% still qualifies). Otherwise 80–150 ms or exactly 99% gives 3, 151–200 ms or 98%
// gives 2, and over 200 ms or 97% gives 1.
TEST(LinkQualityWindow, Classes) {
  struct Caso {
    int respondidos;
    int latencia;
    int perdidos;
    double taxa;
    int media;
    int classe;
    const char* rotulo;
  };
  const Caso casos[] = {
      {100, 79, 0, 100.0, 79, 4, "ótima"},  {100, 80, 0, 100.0, 80, 3, "média"},
      {99, 10, 1, 99.0, 10, 3, "média"},    {98, 10, 2, 98.0, 10, 2, "baixa"},
      {97, 10, 3, 97.0, 10, 1, "péssima"},  {199, 10, 1, 99.5, 10, 4, "ótima"},
      {100, 150, 0, 100.0, 150, 3, "média"}, {100, 151, 0, 100.0, 151, 2, "baixa"},
      {100, 200, 0, 100.0, 200, 2, "baixa"}, {100, 201, 0, 100.0, 201, 1, "péssima"},
      {0, 0, 5, 0.0, 0, 1, "péssima"},
  };
  for (const Caso& c : casos) {
    LinkQualityWindow janela;
    for (int i = 0; i < c.respondidos; ++i) janela.append({kT0, c.latencia});
    // An entry without a latency counts as a lost ping.
    for (int i = 0; i < c.perdidos; ++i) janela.append({kT0, std::nullopt});
    const InfosConnectionModel r = janela.stats();
    // A label such as "100x79ms+0 perdidos" names the failing row.
    const std::string id = std::to_string(c.respondidos) + "x" + std::to_string(c.latencia) + "ms+" +
                           std::to_string(c.perdidos) + " perdidos";
    EXPECT_DOUBLE_EQ(r.taxaSucesso, c.taxa) << id;
    EXPECT_EQ(r.mediaLatencia, c.media) << id;
    EXPECT_EQ(r.qualidade.first, c.classe) << id;
    EXPECT_EQ(r.qualidade.second, QString::fromUtf8(c.rotulo)) << id;
  }
}

// An empty window reports 0% and 0 ms instead of dividing by zero. With 1 ms and 2 ms the mean is
// 3 / 2 = 1, so the division truncates.
TEST(LinkQualityWindow, MediaPorDivisaoInteiraEJanelaVazia) {
  LinkQualityWindow janela;
  const InfosConnectionModel vazio = janela.stats();
  EXPECT_EQ(vazio.taxaSucesso, 0.0);
  EXPECT_EQ(vazio.mediaLatencia, 0);
  janela.append({kT0, 1});
  janela.append({kT0, 2});
  EXPECT_EQ(janela.stats().mediaLatencia, 1);
}

// Entries 16 minutes old are dropped, but only when a counted line arrives. The entry at kT0
// survives the line at 15:59 and is gone once one arrives at exactly 16:00.
TEST(LinkQualityWindow, DescartaAos16Minutos) {
  LinkQualityWindow janela;
  ASSERT_TRUE(janela.registrarLinha(QStringLiteral("time=10 ms"), kT0));
  ASSERT_TRUE(janela.registrarLinha(QStringLiteral("Request timed out."), kT0.addSecs(15 * 60 + 59)));
  EXPECT_EQ(janela.size(), 2);
  // Still counted at 15:59: one lost of two.
  EXPECT_DOUBLE_EQ(janela.stats().taxaSucesso, 50.0);

  // registrarLinha returns the stats computed after pruning when the line counted, and nothing
  // otherwise.
  auto r = janela.registrarLinha(QStringLiteral("time=10 ms"), kT0.addSecs(16 * 60));
  ASSERT_TRUE(r);
  // One entry dropped and one added: the 15:59 loss and the 16:00 reply remain, hence 50%.
  EXPECT_EQ(janela.size(), 2);
  EXPECT_DOUBLE_EQ(r->taxaSucesso, 50.0);

  // A line that is neither an answer nor a loss changes nothing, not even the pruning.
  EXPECT_FALSE(janela.registrarLinha(QStringLiteral("PING x"), kT0.addSecs(60 * 60)));
  // An hour later both entries are still there, since the ignored line did no pruning.
  EXPECT_EQ(janela.size(), 2);
}

// Replays recorded outputs line by line, counting the lines that produced a report and checking
// the last report. Lines are stamped one second apart, far inside the 16-minute window, so nothing
// is pruned during a replay.
TEST(LinkQualityWindow, SaidasGravadas) {
  struct Caso {
    const char* arquivo;
    int relatorios;
    double taxa;
    int media;
    int classe;
  };
  const Caso casos[] = {
      {"linux_respostas.txt", 5, 100.0, 1, 4},
      {"linux_perdas.txt", 5, 60.0, 15, 1},
      {"linux_inalcancavel.txt", 3, 0.0, 0, 1},
      {"linux_rede_inalcancavel.txt", 0, 0.0, 0, 0},
      {"windows_pt.txt", 5, 60.0, 29, 1},
      // Late replies after their "no answer yet" line: 2 and 5 answered, 4 lost; five pings.
      {"linux_resposta_tardia.txt", 7, 80.0, 657, 1},
  };
  for (const Caso& c : casos) {
    LinkQualityWindow janela;
    int relatorios = 0;
    std::optional<InfosConnectionModel> ultimo;
    int segundo = 0;
    for (const QString& linha : linhasDoArquivo(QString::fromUtf8(c.arquivo))) {
      if (auto r = janela.registrarLinha(linha, kT0.addSecs(++segundo))) {
        ++relatorios;
        ultimo = r;
      }
    }
    EXPECT_EQ(relatorios, c.relatorios) << c.arquivo;
    // A file that yields no reports has no last report to check.
    if (c.relatorios == 0) continue;
    ASSERT_TRUE(ultimo) << c.arquivo;
    EXPECT_DOUBLE_EQ(ultimo->taxaSucesso, c.taxa) << c.arquivo;
    EXPECT_EQ(ultimo->mediaLatencia, c.media) << c.arquivo;
    EXPECT_EQ(ultimo->qualidade.first, c.classe) << c.arquivo;
  }
}

// ---- the worker with a child process ----

namespace {

// Reports delivered to the application thread, plus a flag raised if any delivery ran on another
// thread.
struct Recebidos {
  QList<InfosConnectionModel> relatorios;
  bool foraDaThreadDaInterface = false;
};

// This is a queued connection with qApp as context. Each report is copied into the application
// thread's event queue and appended only when that loop runs, as it does inside QTest::qWaitFor
// and processEvents.
void ligar(PingRoute& route, Recebidos& r) {
  QObject::connect(
      &route, &PingRoute::connectionMessage, qApp,
      [&r](const InfosConnectionModel& infos) {
        if (QThread::currentThread() != qApp->thread()) r.foraDaThreadDaInterface = true;
        r.relatorios.append(infos);
      },
      Qt::QueuedConnection);
}

}  // namespace

// The script prints the whole losses output at once and then keeps running for 30 s. The reports
// must therefore come from the streamed output, not from the process ending.
TEST(PingRouteWorker, ScriptFalsoEntregaNaThreadDaInterface) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString programa = scriptFalso(
      dir, QStringLiteral("ping"),
      QStringLiteral("cat '%1/linux_perdas.txt'\nexec sleep 30").arg(QStringLiteral(PING_FIXTURES)));

  Recebidos r;
  PingRoute route;
  ligar(route, r);
  // initComputeConnection is a coroutine; waitFor runs it to completion, and the reports then keep
  // arriving from the worker.
  QCoro::waitFor(route.initComputeConnection(ComputesConnectionModel{QStringLiteral("127.0.0.1"), programa}));
  // qWaitFor spins the event loop, which is what lets the queued reports land, for up to 10 s.
  EXPECT_TRUE(QTest::qWaitFor([&] { return r.relatorios.size() >= 5; }, 10000));
  EXPECT_FALSE(r.foraDaThreadDaInterface);
  ASSERT_FALSE(r.relatorios.isEmpty());
  // These are the same 60% and class 1 as the replay of this file in SaidasGravadas.
  EXPECT_DOUBLE_EQ(r.relatorios.last().taxaSucesso, 60.0);
  EXPECT_EQ(r.relatorios.last().qualidade, std::make_pair(1, QStringLiteral("péssima")));
}

TEST(LinkQualityWindow, RespostaTardiaContaUmaVez) {
  LinkQualityWindow janela;
  // A "no answer yet" line counts as a loss at once, so the rate drops to 0.
  ASSERT_TRUE(janela.registrarLinha(QStringLiteral("no answer yet for icmp_seq=7"), kT0));
  EXPECT_DOUBLE_EQ(janela.stats().taxaSucesso, 0.0);
  // Its reply takes the lost ping's place; a second copy of it (or a reply to an unknown
  // sequence) is a ping of its own.
  auto r = janela.registrarLinha(QStringLiteral("64 bytes from 127.0.0.1: icmp_seq=7 ttl=64 time=1200 ms"),
                                 kT0.addSecs(1));
  ASSERT_TRUE(r);
  // There is one entry, not two: the reply took the place of the pending loss of icmp_seq=7 and
  // brought its 1200 ms.
  EXPECT_EQ(janela.size(), 1);
  EXPECT_DOUBLE_EQ(r->taxaSucesso, 100.0);
  EXPECT_EQ(r->mediaLatencia, 1200);
  ASSERT_TRUE(janela.registrarLinha(QStringLiteral("64 bytes from 127.0.0.1: icmp_seq=7 ttl=64 time=1300 ms"),
                                    kT0.addSecs(2)));
  // The pending loss of sequence 7 is already used up, so this copy becomes a new entry.
  EXPECT_EQ(janela.size(), 2);
  // A loss of another kind keeps its count when a reply of the same sequence shows up.
  ASSERT_TRUE(janela.registrarLinha(QStringLiteral("From 127.0.0.1 icmp_seq=9 Destination Host Unreachable"),
                                    kT0.addSecs(3)));
  // The unreachable line is an entry of its own as well.
  EXPECT_EQ(janela.size(), 3);
}

// The script writes its arguments to a marker file, so the marker existing proves the program was
// started. The rejected addresses are an empty one, an option, a host name, an address with an
// extra argument, a five-part IPv4 and one with a trailing command separator.
TEST(PingRouteWorker, EnderecoNaoNumericoNaoIniciaPing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString marca = dir.filePath(QStringLiteral("iniciado"));
  const QString programa = scriptFalso(dir, QStringLiteral("ping"),
                                       QStringLiteral("printf '%s ' \"$@\" > '%1'\necho 'time=3 ms'\nexec sleep 30").arg(marca));
  for (const char* endereco : {"", "-c1", "host.example", "127.0.0.1 -f", "1.2.3.4.5", "::1;x"}) {
    SCOPED_TRACE(endereco);
    Recebidos r;
    PingRoute route;
    ligar(route, r);
    QCoro::waitFor(route.initComputeConnection(ComputesConnectionModel{QString::fromUtf8(endereco), programa}));
    // The worker ends by itself, without a report and without `ping` ever started.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !route.ativo(); }, 5000));
    // Delivers any report still queued before checking that none arrived.
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.relatorios.isEmpty());
    EXPECT_FALSE(QFile::exists(marca));
  }
  // A numeric address does reach it.
  Recebidos r;
  PingRoute route;
  ligar(route, r);
  // The IPv6 loopback is numeric, so this address does start the script.
  QCoro::waitFor(route.initComputeConnection(ComputesConnectionModel{QStringLiteral("::1"), programa}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !r.relatorios.isEmpty(); }, 10000));
  // The worker is still running because the script sleeps after its one reply.
  EXPECT_TRUE(route.ativo());
  QFile f(marca);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The address comes after "--", so ping cannot take it as an option. printf's trailing space is
  // removed by the trim.
  EXPECT_EQ(f.readAll().trimmed(), QByteArray("-n -O -- ::1"));
}

// With a path that does not exist, no report arrives and stop still returns within 5 s.
TEST(PingRouteWorker, ProgramaAusenteNaoRelataNemTrava) {
  Recebidos r;
  PingRoute route;
  ligar(route, r);
  QCoro::waitFor(route.initComputeConnection(
      ComputesConnectionModel{QStringLiteral("127.0.0.1"), QStringLiteral("/nonexistent/dir/ping")}));
  // Gives the worker time to try the start and fail.
  QTest::qWait(500);
  EXPECT_TRUE(r.relatorios.isEmpty());
  QElapsedTimer t;
  t.start();
  route.stop();
  EXPECT_LT(t.elapsed(), 5000);
}

// The worker's start failure goes into the same log file as the application thread's lines, and
// every line of that file must stay whole.
TEST(PingRouteWorker, ProgramaAusenteEhRegistradoPelaThreadDaInterface) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // Points the XDG data folder at the temporary one before the log is set up.
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
  RegistroLog& log = RegistroLog::instancia();
  log.ativo = true;
  // aguardar blocks until the log's asynchronous setup finishes.
  aguardar(log.inicializar());
  const QString arquivo = aguardar(log.arquivoAtual());
  // Rereads the whole file on each call; an unreadable file reads as empty, so the wait below just
  // keeps polling.
  auto conteudo = [&] {
    QFile f(arquivo);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };

  {
    PingRoute route;
    QCoro::waitFor(route.initComputeConnection(
        ComputesConnectionModel{QStringLiteral("127.0.0.1"), QStringLiteral("/nonexistent/dir/ping")}));
    // The interface thread keeps writing while the worker finds no `ping`.
    for (int i = 0; i < 200; ++i) log.info(QStringLiteral("linha da interface %1").arg(i));
    EXPECT_TRUE(QTest::qWaitFor([&] { return conteudo().contains(QStringLiteral("ping não pôde ser iniciado")); }, 5000));
  }
  // The final newline leaves an empty last element, which is removed here.
  QStringList linhas = conteudo().split(QLatin1Char('\n'));
  linhas.removeLast();
  EXPECT_EQ(linhas.size(), 202);  // header, 200 lines and the worker's, none torn
  // Each line after the header must hold exactly one " [INF] ". Two writes mixed into one line
  // would show two, and a torn line would show none.
  for (const QString& l : linhas.mid(1)) EXPECT_EQ(l.count(QStringLiteral(" [INF] ")), 1) << l.toStdString();
  // Closing the log and turning it off keeps later tests from writing into it.
  aguardar(log.fechar());
  log.ativo = false;
}

// Each run of the script prints one reply and exits, so three reports take at least three runs.
// Every report must carry that reply's 5 ms, including the reply with no line end.
TEST(PingRouteWorker, PingTerminadoEhReiniciado) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Prints one reply without a final line end and exits, as `ping` does on a network error.
  const QString programa = scriptFalso(dir, QStringLiteral("ping"), QStringLiteral("printf 'time=5 ms'"));
  Recebidos r;
  PingRoute route(PingRoute::Opcoes{{}, std::chrono::milliseconds(50)});
  ligar(route, r);
  QCoro::waitFor(route.initComputeConnection(ComputesConnectionModel{QStringLiteral("127.0.0.1"), programa}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return r.relatorios.size() >= 3; }, 10000));
  for (const auto& infos : r.relatorios) EXPECT_EQ(infos.mediaLatencia, 5);
}

TEST(PingRouteWorker, PerdaDoProcessoAnteriorNaoEhRespondidaPeloNovo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The first run loses icmp_seq=1 and exits; the one started after it counts again from 1 and
  // answers. Two pings, one of them lost: the new reply must not mend the old loss.
  const QString marca = dir.filePath(QStringLiteral("primeira"));
  // The marker makes the first run differ from the rest. It creates the marker, prints a loss and
  // exits with status 1; every later run finds the marker, answers icmp_seq=1 and stays alive.
  const QString programa = scriptFalso(
      dir, QStringLiteral("ping"),
      QStringLiteral("if [ ! -e '%1' ]; then : > '%1'; echo 'no answer yet for icmp_seq=1'; exit 1; fi\n"
                     "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=5 ms'\nexec sleep 30")
          .arg(marca));
  Recebidos r;
  PingRoute route(PingRoute::Opcoes{{}, std::chrono::milliseconds(50)});
  ligar(route, r);
  QCoro::waitFor(route.initComputeConnection(ComputesConnectionModel{QStringLiteral("127.0.0.1"), programa}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.relatorios.size() >= 2; }, 10000));
  // The first report holds only the loss, so the rate is 0%.
  EXPECT_DOUBLE_EQ(r.relatorios.at(0).taxaSucesso, 0.0);
  // The new reply is an entry beside the old loss, so the rate is 50% with a mean of 5 ms.
  EXPECT_DOUBLE_EQ(r.relatorios.at(1).taxaSucesso, 50.0);
  EXPECT_EQ(r.relatorios.at(1).mediaLatencia, 5);
}

TEST(PingRouteWorker, StopEncerraOProcessoFilho) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  // The script stores its shell's process id, then exec replaces the shell with sleep, so the
  // stored id is the process still running.
  const QString programa = scriptFalso(
      dir, QStringLiteral("ping"), QStringLiteral("echo $$ > '%1'\necho 'time=3 ms'\nexec sleep 30").arg(pidFile));
  Recebidos r;
  auto route = std::make_unique<PingRoute>();
  ligar(*route, r);
  QCoro::waitFor(route->initComputeConnection(ComputesConnectionModel{QStringLiteral("127.0.0.1"), programa}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !r.relatorios.isEmpty(); }, 10000));
  QFile f(pidFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const pid_t pid = f.readAll().trimmed().toInt();
  ASSERT_GT(pid, 0);
  // Signal 0 only checks that the process exists.
  ASSERT_EQ(::kill(pid, 0), 0);

  QElapsedTimer t;
  t.start();
  // Destroying the worker must end its child well before sleep's 30 s are up.
  route.reset();
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
}

// Uses the system ping, since no program is given. The expected mean of 1 and class 4 rest on
// loopback replies under a millisecond, which the parser reports as 1 ms.
TEST(PingRouteWorker, PingRealParaLoopback) {
  Recebidos r;
  PingRoute route;
  ligar(route, r);
  QCoro::waitFor(route.initComputeConnection(ComputesConnectionModel{QStringLiteral("127.0.0.1")}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.relatorios.size() >= 2; }, 10000))
      << "no reply from ping 127.0.0.1 (is iputils-ping installed with its capability?)";
  const InfosConnectionModel& infos = r.relatorios.last();
  EXPECT_DOUBLE_EQ(infos.taxaSucesso, 100.0);
  EXPECT_EQ(infos.mediaLatencia, 1);
  EXPECT_EQ(infos.qualidade, std::make_pair(4, QStringLiteral("ótima")));
}
