/*
 * Runs the configured ping program once per echo request and turns how it ends into a Resultado.
 * The child gets the C locale and no standard input, and it is polled in short steps so that a
 * stop request or an overdue deadline can kill it. Its output is then read line by line with
 * PingRoute::_parseLatenciaMs.
 */
#include "platform/linux/ping_echo_probe.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

#include "routes/ping_route.h"

namespace {

// How often a running echo looks at its stop request.
constexpr int kPassoMs = 50;
// Time `ping` gets beyond its own reply wait before it counts as hung and is killed.
constexpr int kFolgaMs = 2000;

}  // namespace

PingEchoProbe::PingEchoProbe(QString programa) : _programa(std::move(programa)) {}

EchoProbe::Resultado PingEchoProbe::echo(const QString& endereco, std::chrono::milliseconds limite,
                                         std::stop_token parar) {
  using Tipo = Resultado::Tipo;
  // An address rejected here starts nothing and is reported as lost, not as a start failure.
  if (!enderecoValido(endereco)) return {Tipo::Perdido, 0, QStringLiteral("endereço inválido")};

  QProcess processo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // LC_ALL=C keeps ping's output in the form the latency parser reads, whatever the user's locale.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  processo.setProcessEnvironment(env);
  processo.setStandardInputFile(QProcess::nullDevice());
  // The child must not outlive this thread's wait for it, even when the app is killed.
  processo.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  // The limit is rounded up to whole seconds, at least 1: 1500 ms gives (1500+999)/1000 = 2, and 0
  // ms gives 1.
  const auto segundos = std::max<long long>(1, (limite.count() + 999) / 1000);
  processo.start(_programa, {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                             QString::number(segundos), QStringLiteral("--"), endereco});
  if (!processo.waitForStarted(5000)) {
    return {Tipo::FalhaAoIniciar, 0, processo.errorString()};
  }

  // With 2 seconds this allows 4000 ms in all before the child counts as hung.
  QDeadlineTimer prazo(segundos * 1000 + kFolgaMs);
  while (!processo.waitForFinished(kPassoMs)) {
    if (processo.state() == QProcess::NotRunning) break;
    if (parar.stop_requested() || prazo.hasExpired()) {
      processo.kill();
      // Waiting after the kill reaps the child before the result is returned.
      processo.waitForFinished(1000);
      return {Tipo::Perdido, 0,
              parar.stop_requested() ? QStringLiteral("interrompido") : QStringLiteral("sem fim do ping")};
    }
  }
  const QString saida = QString::fromLocal8Bit(processo.readAllStandardOutput());
  const QString erro = QString::fromLocal8Bit(processo.readAllStandardError()).trimmed();
  if (processo.exitStatus() != QProcess::NormalExit) return {Tipo::Perdido, 0, QStringLiteral("ping terminou com falha")};
  if (processo.exitCode() == 0) {
    for (const QString& linha : saida.split(QLatin1Char('\n'))) {
      // A reply parsed as 0 ms is reported as 1, so a reply never carries 0.
      if (const auto ms = PingRoute::_parseLatenciaMs(linha)) return {Tipo::Respondido, std::max(1, *ms), {}};
    }
    return {Tipo::Perdido, 0, QStringLiteral("resposta sem tempo")};
  }
  // Ping's own error text is used when there is any, cut to 500 characters.
  return {Tipo::Perdido, 0, erro.isEmpty() ? QStringLiteral("sem resposta") : erro.left(500)};
}
