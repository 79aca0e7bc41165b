/*
 * Runs the ping of one diagnostics target on its own thread and keeps its statistics. start
 * launches a thread that runs _executar, which picks the target's fields of the worker's run
 * through member pointers and hands them to initPing. initPing loops through probe,
 * PingStats::apply, atualizarResumo and a message until the run's planned end or a stop. Messages
 * leave through Entrega::postar and are emitted on this object's thread. kill requests the stop
 * under the mutex the wait shares, wakes the wait and joins, so once it returns the thread has
 * ended.
 */
#include "routes/ping_worker.h"

#include <QDebug>
#include <QLocale>

#include "infra/entrega.h"
#include "routes/diagnostics_route.h"
#include "routes/ping_route.h"

namespace {

using Tipo = EchoProbe::Resultado::Tipo;

// Member pointers to one target's record and done flag inside DiagnosticsModel, so the same loop
// serves each of the three targets.
struct CamposAlvo {
  InfosModel DiagnosticsModel::*infos;
  bool DiagnosticsModel::*finalizado;
};

// Norvale, and any value outside the three named ones, falls through to the Norvale fields.
CamposAlvo campos(WidgetUpdateRoute::AlvoPing alvo) {
  switch (alvo) {
    case WidgetUpdateRoute::AlvoPing::Gateway:
      return {&DiagnosticsModel::gateway, &DiagnosticsModel::gatewayFinalizado};
    case WidgetUpdateRoute::AlvoPing::Google:
      return {&DiagnosticsModel::google, &DiagnosticsModel::googleFinalizado};
    case WidgetUpdateRoute::AlvoPing::Norvale:
      break;
  }
  return {&DiagnosticsModel::norvale, &DiagnosticsModel::norvaleFinalizado};
}

}  // namespace

// ---- PingStats ----

QString PingStats::carimbo(const QDateTime& quando) {
  // The locale is fixed to English so the stamp does not follow the system's locale; the time is
  // converted to local time first.
  return QLocale(QLocale::English).toString(quando.toLocalTime(), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString PingStats::apply(const EchoProbe::Resultado& resultado, const QDateTime& quando) {
  const QString t = carimbo(quando);
  QString linha;
  bool falhou = true;
  // A send that could not be started is not counted; every other one is.
  if (resultado.tipo != Tipo::FalhaAoIniciar) {
    // _envios is the divisor for the percentages and the mean below; a start failure skips it but
    // still takes the failure branch, so it raises totalFalhas without counting a send.
    ++_envios;
    _e.totalEnvios = _envios;
  }
  if (resultado.tipo == Tipo::Respondido) {
    _latencia = resultado.ms;
    linha = t + QStringLiteral(" - Tempo: ") + QString::number(_latencia) + QStringLiteral("ms - Situação: ") +
            DiagnosticsRoute::textoStatus(0);
    ++_e.totalSucessos;
    _e.ultimoSucesso = quando;
    _e.situacaoUltimoEnvio = QStringLiteral("Sucesso");
    // A reply ends the failure streak.
    _sequencia = 0;
    falhou = false;
  } else {
    // A lost echo is the error-output path: the latency stays the previous send's.
    linha = t + QStringLiteral(" - Perda de pacote - Situação: Retorno desconhecido");
    ++_e.totalFalhas;
    _e.ultimaFalha = quando;
    _e.situacaoUltimoEnvio = QStringLiteral("Falha");
    ++_sequencia;
    // Counted once per streak: fail, fail, fail gives _sequencia 1, 2, 3, adds one to
    // contadorFalhasConsecutivas at 2 and leaves maximoFalhasConsecutivas at 3.
    if (_sequencia == 2) ++_e.contadorFalhasConsecutivas;
    if (_sequencia > _e.maximoFalhasConsecutivas) _e.maximoFalhasConsecutivas = _sequencia;
  }
  if (_envios > 0) {
    // Each percentage is written only while its count is above zero; otherwise it keeps its
    // earlier value.
    if (_e.totalFalhas > 0) _e.porcentagemFalhas = static_cast<double>(_e.totalFalhas) / _envios * 100.0;
    if (_e.totalSucessos > 0) _e.porcentagemSucessos = static_cast<double>(_e.totalSucessos) / _envios * 100.0;
  }
  if (falhou) {
    _e.tempoUltimoEnvio = std::nullopt;
  } else {
    _e.tempoUltimoEnvio = _latencia;
    _soma += _latencia;
  }
  if (_envios == 1) {
    _e.tempoMinimo = _latencia;
    _e.tempoMaximo = _latencia;
    _e.tempoMedio = _latencia;
  } else if (_envios > 1) {
    // The sum holds only replies but the divisor counts every send: replies of 10 and 20 ms then
    // one loss give 30 / 3 = 10. On a loss _latencia is still the previous reply's, so the
    // extremes are compared with that value.
    _e.tempoMedio = static_cast<int>(_soma / _envios);
    if (_latencia < _e.tempoMinimo) _e.tempoMinimo = _latencia;
    if (_latencia > _e.tempoMaximo) _e.tempoMaximo = _latencia;
  }
  return linha;
}

// ---- PingRoute: diagnostics entries ----

void PingRoute::atualizarResumo(InfosModel& infos, const PingStatisticsModel& e, int envios) {
  if (envios == 0) return;
  // The summary is replaced on each call, not appended, so it always shows the latest counts.
  infos.resumos = QStringList{QString(42, QLatin1Char('-')),
                              QStringLiteral("Resumo do teste de conexão."),
                              QStringLiteral("Disparos: ") + QString::number(envios),
                              QStringLiteral("Mínimo: ") + QString::number(e.tempoMinimo) + QStringLiteral("ms"),
                              QStringLiteral("Média: ") + QString::number(e.tempoMedio) + QStringLiteral("ms"),
                              QStringLiteral("Máximo: ") + QString::number(e.tempoMaximo) + QStringLiteral("ms"),
                              QStringLiteral("Perdidos: ") + QString::number(e.totalFalhas),
                              QStringLiteral("Fim do teste de conexão."),
                              QStringLiteral("\r\n")};
}

std::shared_ptr<DiagnosticsWorker> PingRoute::initComputeGateway(ComputesModel computes) {
  return std::make_shared<PingWorker>(WidgetUpdateRoute::AlvoPing::Gateway, std::move(computes));
}
std::shared_ptr<DiagnosticsWorker> PingRoute::initComputeGoogle(ComputesModel computes) {
  return std::make_shared<PingWorker>(WidgetUpdateRoute::AlvoPing::Google, std::move(computes));
}
std::shared_ptr<DiagnosticsWorker> PingRoute::initComputeNorvale(ComputesModel computes) {
  return std::make_shared<PingWorker>(WidgetUpdateRoute::AlvoPing::Norvale, std::move(computes));
}

// ---- PingWorker ----

PingWorker::PingWorker(WidgetUpdateRoute::AlvoPing alvo, ComputesModel computes)
    : PingWorker(alvo, std::move(computes), Opcoes{}) {}

PingWorker::PingWorker(WidgetUpdateRoute::AlvoPing alvo, ComputesModel computes, Opcoes opcoes, QObject* parent)
    : DiagnosticsWorker(parent), _alvo(alvo), _computes(std::move(computes)), _opcoes(std::move(opcoes)) {
  // Registers the message type with Qt's meta-type system; a missing probe or clock is then filled
  // with its default.
  qRegisterMetaType<DiagnosticsPortMessage>();
  if (!_opcoes.probe) _opcoes.probe = EchoProbe::padrao();
  if (!_opcoes.relogio) _opcoes.relogio = [] { return QDateTime::currentDateTime(); };
}

PingWorker::~PingWorker() { kill(); }

QCoro::Task<void> PingWorker::start() {
  // A thread that is still joinable is left alone, so a second start launches nothing.
  if (!_thread.joinable()) _thread = std::jthread([this](std::stop_token parar) { _executar(std::move(parar)); });
  co_return;
}

void PingWorker::kill() {
  if (!_thread.joinable()) return;
  {
    // The stop is requested under the mutex the wait holds, so it cannot fall between the wait's
    // check and its sleep; the notify then wakes it.
    std::lock_guard trava(_mutex);
    _thread.request_stop();
  }
  _cv.notify_all();
  // The probe and the wait both look at the stop request every few tens of milliseconds.
  _thread.join();
}

InfosModel PingWorker::initPing(InfosModel infos, const DiagnosticsModel& run, const Opcoes& opcoes,
                                const std::function<void(const DiagnosticsPortMessage&)>& enviar,
                                const std::function<bool(std::chrono::milliseconds)>& esperar, std::stop_token parar) {
  // The end is read once and compared with the clock before each echo, so the last echo may run up
  // to limiteEco past it.
  const QDateTime fim = run.dataFinal;
  const QString endereco = infos.endereco.value_or(QString());
  PingStats stats;
  // Lines from an earlier record of this target are dropped; the summary is rebuilt only after the
  // first counted send.
  infos.linhas.clear();
  const QString inicio = QStringLiteral("Início do teste de conexão (") + endereco + QStringLiteral(")");
  infos.linhas.append(inicio);
  qDebug().noquote() << inicio;
  while (!parar.stop_requested()) {
    const QDateTime agora = opcoes.relogio();
    if (agora >= fim) break;
    const EchoProbe::Resultado r = opcoes.probe->echo(endereco, opcoes.limiteEco, parar);
    // An echo cut short by stop is no result of the target.
    if (parar.stop_requested()) break;
    // Stamped with the time read before the echo, not the time the reply came.
    infos.linhas.append(stats.apply(r, agora));
    PingRoute::atualizarResumo(infos, stats.estatisticas(), stats.envios());
    // Each message carries the statistics and the target's record with every line so far, not only
    // the new line.
    enviar(DiagnosticsPortMessage{std::nullopt, stats.estatisticas(), infos});
    // esperar gives false only when a stop was requested during the interval.
    if (!esperar(opcoes.intervalo)) break;
  }
  return infos;
}

void PingWorker::_executar(std::stop_token parar) {
  DiagnosticsModel& run = _computes.diagnosticsModel;
  const CamposAlvo c = campos(_alvo);
  auto enviar = [this](const DiagnosticsPortMessage& m) { Entrega::postar(this, [this, m] { Q_EMIT message(m); }); };
  // The predicate is never true, so wait_for returns only at the end of the interval or on a stop
  // request; the result tells which one it was.
  auto esperar = [this, &parar](std::chrono::milliseconds d) {
    std::unique_lock trava(_mutex);
    _cv.wait_for(trava, parar, d, [] { return false; });
    return !parar.stop_requested();
  };
  // The target's record is written back into the run held in _computes.
  run.*(c.infos) = initPing(run.*(c.infos), run, _opcoes, enviar, esperar, parar);
  // A stopped worker leaves its target unfinished and sends no final message.
  if (parar.stop_requested()) return;
  run.*(c.finalizado) = true;
  // The final message carries the whole run, with statistics and record left empty.
  enviar(DiagnosticsPortMessage{run, std::nullopt, std::nullopt});
}
