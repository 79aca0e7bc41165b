// Ping workers of a diagnostics run: the statistics step, the summary, the loop's messages with
// an injected clock, and the threaded worker's stop with a scripted probe and a hung `ping`.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <deque>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "fake_probe.h"
#include "platform/linux/ping_echo_probe.h"
#include "routes/ping_route.h"
#include "routes/ping_worker.h"

namespace {

using fake::FakeProbe;
using R = EchoProbe::Resultado;
using Alvo = WidgetUpdateRoute::AlvoPing;

// Fixed base time; every timestamp below is this plus whole seconds.
const QDateTime kT0(QDate(2026, 3, 7), QTime(14, 5, 9));

// Shorthands for the fake probe's three results: answered in some milliseconds, lost, or never
// started.
R ok(int ms) { return FakeProbe::respondido(ms); }
R perdido() { return FakeProbe::perdido(); }
R naoIniciado() { return FakeProbe::naoIniciado(); }

// Applies the results one second apart, starting at kT0, so send n (counting from 0) is stamped
// kT0 + n s. In 10, lost, 20, the failure is therefore at kT0 + 1 s.
PingStats aplicar(const std::vector<R>& envios) {
  PingStats s;
  QDateTime t = kT0;
  for (const R& r : envios) {
    s.apply(r, t);
    t = t.addSecs(1);
  }
  return s;
}

// Builds a run that ends at fim; its last three info blocks carry the address the worker sends to.
DiagnosticsModel novoRun(const QDateTime& fim, const QString& endereco = QStringLiteral("127.0.0.1")) {
  return DiagnosticsModel(QStringLiteral("Ana"), QStringLiteral("ACME"), QString(), QString(), fim, InfosModel{},
                          InfosModel{}, InfosModel{.endereco = endereco}, InfosModel{.endereco = endereco},
                          InfosModel{.endereco = endereco});
}

// Collects a worker's messages on the interface thread, as the state does.
struct Coletor : QObject {
  std::vector<DiagnosticsPortMessage> mensagens;
  // The connection is queued, so messages are stored only when the test's event loop runs.
  explicit Coletor(DiagnosticsWorker& w) {
    connect(&w, &DiagnosticsWorker::message, this, [this](const DiagnosticsPortMessage& m) { mensagens.push_back(m); },
            Qt::QueuedConnection);
  }
  // A message that carries a DiagnosticsModel is the final copy of the run.
  bool temFinal() const { return !mensagens.empty() && mensagens.back().diagnosticsModel.has_value(); }
};

}  // namespace

TEST(PingStats, SequenciasDeEnvios) {
  {
    SCOPED_TRACE("first send answered in 15 ms");
    const PingStatisticsModel e = aplicar({ok(15)}).estatisticas();
    EXPECT_EQ(e.totalEnvios, 1);
    EXPECT_EQ(e.totalSucessos, 1);
    EXPECT_EQ(e.porcentagemSucessos, 100.0);
    EXPECT_EQ(e.porcentagemFalhas, 0.0);
    EXPECT_EQ(e.tempoMinimo, 15);
    EXPECT_EQ(e.tempoMaximo, 15);
    EXPECT_EQ(e.tempoMedio, 15);
    EXPECT_EQ(e.tempoUltimoEnvio, 15);
    EXPECT_EQ(e.situacaoUltimoEnvio, QStringLiteral("Sucesso"));
    EXPECT_EQ(e.ultimoSucesso, kT0);
    EXPECT_FALSE(e.ultimaFalha);
  }
  {
    SCOPED_TRACE("10, lost, 20: the mean counts the lost send");
    const PingStatisticsModel e = aplicar({ok(10), perdido(), ok(20)}).estatisticas();
    EXPECT_EQ(e.totalEnvios, 3);
    EXPECT_EQ(e.totalFalhas, 1);
    EXPECT_DOUBLE_EQ(e.porcentagemFalhas, 100.0 / 3);
    EXPECT_DOUBLE_EQ(e.porcentagemSucessos, 200.0 / 3);
    // The lost send counts as 0 ms in the mean: (10 + 0 + 20) / 3 = 10.
    EXPECT_EQ(e.tempoMedio, 10);
    EXPECT_EQ(e.tempoMinimo, 10);
    EXPECT_EQ(e.tempoMaximo, 20);
    // The reply after the loss resets the current streak, while the maximum keeps 1.
    EXPECT_EQ(e.contadorFalhasConsecutivas, 0);
    EXPECT_EQ(e.maximoFalhasConsecutivas, 1);
    EXPECT_EQ(e.ultimaFalha, kT0.addSecs(1));
  }
  {
    SCOPED_TRACE("streaks: counted once at two, the longest kept");
    PingStats s = aplicar({perdido(), perdido(), perdido()});
    EXPECT_EQ(s.estatisticas().contadorFalhasConsecutivas, 1);
    EXPECT_EQ(s.estatisticas().maximoFalhasConsecutivas, 3);
    EXPECT_EQ(s.estatisticas().tempoUltimoEnvio, std::nullopt);
    EXPECT_EQ(s.estatisticas().situacaoUltimoEnvio, QStringLiteral("Falha"));
    // All three use the same timestamp, since only the counts are checked here.
    for (const R& r : {ok(5), perdido(), perdido()}) s.apply(r, kT0);
    EXPECT_EQ(s.estatisticas().contadorFalhasConsecutivas, 2);
    EXPECT_EQ(s.estatisticas().maximoFalhasConsecutivas, 3);
  }
  {
    SCOPED_TRACE("first send lost: the minimum stays 0");
    const PingStatisticsModel e = aplicar({perdido(), ok(30), ok(40)}).estatisticas();
    EXPECT_EQ(e.tempoMinimo, 0);
    EXPECT_EQ(e.tempoMaximo, 40);
    // The loss counts as 0 ms again: (0 + 30 + 40) / 3 = 23 after truncation.
    EXPECT_EQ(e.tempoMedio, 23);
  }
  {
    SCOPED_TRACE("first send not started: nothing divided by zero sends");
    PingStats s = aplicar({naoIniciado()});
    const auto& e = s.estatisticas();
    EXPECT_EQ(s.envios(), 0);
    EXPECT_EQ(e.totalEnvios, 0);
    EXPECT_EQ(e.totalFalhas, 1);
    // Percentages divide by envios, which is 0 here, so they stay 0.
    EXPECT_EQ(e.porcentagemFalhas, 0.0);
    EXPECT_EQ(e.tempoMedio, 0);
    EXPECT_EQ(e.tempoMinimo, 0);
    // Kept as the service reads them: a send not started counts as a failure, not as a send.
    s.apply(ok(5), kT0);
    EXPECT_EQ(s.envios(), 1);
    EXPECT_EQ(s.estatisticas().porcentagemFalhas, 100.0);
    // Both percentages are over the single counted send, so successes and failures each read 100%.
    EXPECT_EQ(s.estatisticas().porcentagemSucessos, 100.0);
    EXPECT_EQ(s.estatisticas().tempoMinimo, 5);
  }
}

TEST(PingStats, LinhasEResumo) {
  PingStats s;
  // Lines use dd/MM/yyyy HH:mm:ss, so kT0 + 61 s prints as 14:06:10.
  EXPECT_EQ(s.apply(ok(12), kT0), QStringLiteral("07/03/2026 14:05:09 - Tempo: 12ms - Situação: Sucesso"));
  EXPECT_EQ(s.apply(perdido(), kT0.addSecs(61)),
            QStringLiteral("07/03/2026 14:06:10 - Perda de pacote - Situação: Retorno desconhecido"));
  // A send that never started reads exactly like a lost one.
  EXPECT_EQ(s.apply(naoIniciado(), kT0), QStringLiteral("07/03/2026 14:05:09 - Perda de pacote - Situação: Retorno desconhecido"));

  InfosModel infos;
  // With zero sends, no summary is written.
  PingRoute::atualizarResumo(infos, s.estatisticas(), 0);
  EXPECT_TRUE(infos.resumos.isEmpty());
  // The summary shows two sends, since the unstarted one is excluded. The mean is (12 + 0) / 2 =
  // 6, and the lost count of two includes the unstarted send.
  PingRoute::atualizarResumo(infos, s.estatisticas(), s.envios());
  EXPECT_EQ(infos.resumos, (QStringList{"------------------------------------------", "Resumo do teste de conexão.",
                                        "Disparos: 2", "Mínimo: 12ms", "Média: 6ms", "Máximo: 12ms", "Perdidos: 2",
                                        "Fim do teste de conexão.", "\r\n"}));
}

// Runs the loop in place with the fake probe, a clock that advances one second per call, and a
// wait that records each duration and returns true. The default stop_token is never stopped. With
// the end at kT0 + 3 s there are exactly three sends, stamped 14:05:09, :10 and :11.
TEST(PingWorkerLoop, MensagensPorEnvioComRelogioInjetado) {
  auto probe = std::make_shared<FakeProbe>();
  probe->roteiro({ok(8), perdido(), ok(4)});
  int chamadas = 0;
  PingWorker::Opcoes op;
  op.probe = probe;
  op.relogio = [&] { return kT0.addSecs(chamadas++); };
  const DiagnosticsModel run = novoRun(kT0.addSecs(3), QStringLiteral("127.0.0.5"));
  std::vector<DiagnosticsPortMessage> msgs;
  std::vector<std::chrono::milliseconds> esperas;
  const InfosModel r = PingWorker::initPing(
      run.google, run, op, [&](const DiagnosticsPortMessage& m) { msgs.push_back(m); },
      [&](std::chrono::milliseconds d) {
        esperas.push_back(d);
        return true;
      },
      std::stop_token{});
  EXPECT_EQ(probe->enderecos(), QStringList(3, QStringLiteral("127.0.0.5")));
  ASSERT_EQ(msgs.size(), 3u);
  // One wait of the one-second interval follows each send, the last one included.
  EXPECT_EQ(esperas, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1)));
  for (size_t i = 0; i < msgs.size(); ++i) {
    SCOPED_TRACE(i);
    // Per-send messages carry statistics and infos, but never the final model.
    EXPECT_FALSE(msgs[i].diagnosticsModel);
    ASSERT_TRUE(msgs[i].estatisticas && msgs[i].infos);
    EXPECT_EQ(msgs[i].estatisticas->totalEnvios, static_cast<int>(i) + 1);
    // The start line plus one line per send so far.
    EXPECT_EQ(msgs[i].infos->linhas.size(), static_cast<qsizetype>(i) + 2);
    // Each message already holds a summary brought up to its own send count.
    EXPECT_EQ(msgs[i].infos->resumos.at(2), QStringLiteral("Disparos: %1").arg(i + 1));
  }
  EXPECT_EQ(r.linhas, (QStringList{"Início do teste de conexão (127.0.0.5)",
                                   "07/03/2026 14:05:09 - Tempo: 8ms - Situação: Sucesso",
                                   "07/03/2026 14:05:10 - Perda de pacote - Situação: Retorno desconhecido",
                                   "07/03/2026 14:05:11 - Tempo: 4ms - Situação: Sucesso"}));
  // The maximum of 8 ms and 4 ms.
  EXPECT_EQ(r.resumos.at(5), QStringLiteral("Máximo: 8ms"));
  EXPECT_EQ(r.endereco, QStringLiteral("127.0.0.5"));
}

// The end equals the clock, so the worker never sends. Its only message is the final copy, holding
// just the start line and no summary.
TEST(PingWorkerLoop, FimJaPassadoSoALinhaInicialEACopiaFinal) {
  auto probe = std::make_shared<FakeProbe>();
  PingWorker::Opcoes op;
  op.probe = probe;
  op.relogio = [] { return kT0; };
  PingWorker w(Alvo::Norvale, ComputesModel(novoRun(kT0)), op);
  Coletor c(w);
  aguardar(w.start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.temFinal(); }, 5000));
  ASSERT_EQ(c.mensagens.size(), 1u);
  const DiagnosticsModel& final = *c.mensagens[0].diagnosticsModel;
  // Only the flag of this worker's own target is set.
  EXPECT_TRUE(final.norvaleFinalizado);
  EXPECT_FALSE(final.gatewayFinalizado || final.googleFinalizado);
  EXPECT_EQ(final.norvale.linhas, QStringList{QStringLiteral("Início do teste de conexão (127.0.0.1)")});
  EXPECT_TRUE(final.norvale.resumos.isEmpty());
  EXPECT_TRUE(probe->enderecos().isEmpty());
}

TEST(PingWorkerStop, NaEsperaOuNumEcoTravadoTerminaSemEsperar) {
  // Runs twice: once with the worker inside its 30 s interval, and once with the echo hung.
  for (bool travado : {false, true}) {
    SCOPED_TRACE(travado ? "hung echo" : "during the wait");
    auto probe = std::make_shared<FakeProbe>();
    probe->travar(travado);
    PingWorker::Opcoes op;
    op.probe = probe;
    op.intervalo = std::chrono::seconds(30);
    PingWorker w(Alvo::Gateway, ComputesModel(novoRun(QDateTime::currentDateTime().addSecs(3600))), op);
    Coletor c(w);
    aguardar(w.start());
    // Waits for the first echo to begin, then a little more so the worker sits in the wait or in
    // the hung echo.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe->enderecos().isEmpty(); }, 5000));
    QTest::qWait(50);
    // Without waiting for the interval (30 s) or the hung echo (10 s): a third of the shorter
    // bounds it, whatever a busy machine adds.
    const auto inicio = std::chrono::steady_clock::now();
    w.kill();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
    w.kill();  // again: nothing happens
    QTest::qWait(50);
    // A killed worker sends no final copy; an echo cut short is not counted.
    EXPECT_FALSE(c.temFinal());
    // The answered echo sent its message before the wait began; the hung echo sent none.
    EXPECT_EQ(c.mensagens.size(), travado ? 0u : 1u);
  }
}

// Uses the real probe on a script that records its process id and sleeps, so the echo hangs with a
// live child.
TEST(PingWorkerStop, PingTravadoEMortoComOWorker) {
  QTemporaryDir dir;
  const QString pid = dir.filePath(QStringLiteral("pid"));
  const QString script = dir.filePath(QStringLiteral("ping"));
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pid).toUtf8());
  }
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  PingWorker::Opcoes op;
  op.probe = std::make_shared<PingEchoProbe>(script);
  op.limiteEco = std::chrono::seconds(20);
  PingWorker w(Alvo::Google, ComputesModel(novoRun(QDateTime::currentDateTime().addSecs(3600))), op);
  aguardar(w.start());
  // The script may not have written its id yet when the worker starts.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(pid).size() > 0; }, 5000));
  QFile f(pid);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const pid_t filho = f.readAll().trimmed().toInt();
  ASSERT_GT(filho, 0);
  ASSERT_EQ(::kill(filho, 0), 0);
  // Without waiting for the echo's bound (20 s), whatever a busy machine adds.
  const auto inicio = std::chrono::steady_clock::now();
  w.kill();
  // The bound is a third of the echo's 20 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, op.limiteEco / 3);
  // The child must be gone, not just left running.
  EXPECT_NE(::kill(filho, 0), 0) << "o ping ficou vivo";
}

// Real ping on loopback with a 100 ms interval and an end 700 ms away, so several sends fit before
// the final copy.
TEST(PingWorkerReal, TresEnviosEmLoopbackAteOFim) {
  if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) GTEST_SKIP() << "sem o programa ping";
  PingWorker::Opcoes op;
  op.probe = std::make_shared<PingEchoProbe>();
  op.intervalo = std::chrono::milliseconds(100);
  PingWorker w(Alvo::Gateway, ComputesModel(novoRun(QDateTime::currentDateTime().addMSecs(700))), op);
  Coletor c(w);
  aguardar(w.start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.temFinal(); }, 10000));
  const DiagnosticsModel& final = *c.mensagens.back().diagnosticsModel;
  EXPECT_TRUE(final.gatewayFinalizado);
  ASSERT_GE(c.mensagens.size(), 2u);
  // The message just before the final copy carries the last statistics.
  const PingStatisticsModel& e = *c.mensagens[c.mensagens.size() - 2].estatisticas;
  EXPECT_GE(e.totalEnvios, 2);
  EXPECT_EQ(e.totalSucessos, e.totalEnvios);
  // Sub-millisecond loopback times are counted as at least 1 ms.
  EXPECT_GE(e.tempoMinimo, 1);
  EXPECT_TRUE(final.gateway.linhas.at(1).contains(QStringLiteral("ms - Situação: Sucesso")));
}
