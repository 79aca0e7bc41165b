/*
 * Turns diagnostics runs into the JSON of their report: isoLocal writes times as local ISO text,
 * small helpers map absent values to JSON null, PingStatisticsModel::toJson writes one target's
 * counters, and DataDiagnosticsModel takes a run's dates plus each target's address and statistics
 * before laying them out.
 */
#include "models/diagnostics_model.h"

#include <QTime>

// Converting to local time first means a UTC input prints in the machine's zone, e.g. 12:00 UTC on
// a machine at UTC-3 gives 09:00:00.000.
QString isoLocal(const QDateTime& data) {
  const QDateTime local = data.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  // QDateTime keeps milliseconds only, so the microsecond digits never appear here.
  return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(), t.hour(),
                           t.minute(), t.second(), t.msec());
}

namespace {

// Goes through std::string, whose UTF-8 bytes nlohmann stores as a JSON string.
nlohmann::ordered_json texto(const QString& s) { return s.toStdString(); }

nlohmann::ordered_json dataOuNulo(const std::optional<QDateTime>& data) {
  if (!data) return nullptr;
  return texto(isoLocal(*data));
}

nlohmann::ordered_json textoOuNulo(const std::optional<QString>& s) {
  if (!s) return nullptr;
  return texto(*s);
}

nlohmann::ordered_json estatisticasOuNulo(const std::optional<PingStatisticsModel>& e) {
  if (!e) return nullptr;
  return e->toJson();
}

}  // namespace

nlohmann::ordered_json PingStatisticsModel::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["totalEnvios"] = totalEnvios;
  j["totalSucessos"] = totalSucessos;
  j["porcentagemSucessos"] = porcentagemSucessos;
  j["totalFalhas"] = totalFalhas;
  j["porcentagemFalhas"] = porcentagemFalhas;
  j["contadorFalhasConsecutivas"] = contadorFalhasConsecutivas;
  j["maximoFalhasConsecutivas"] = maximoFalhasConsecutivas;
  // An absent latency after a failed send becomes JSON null rather than 0.
  j["tempoUltimoEnvio"] = tempoUltimoEnvio ? nlohmann::ordered_json(*tempoUltimoEnvio) : nlohmann::ordered_json();
  j["tempoMedio"] = tempoMedio;
  j["tempoMinimo"] = tempoMinimo;
  j["tempoMaximo"] = tempoMaximo;
  j["ultimoSucesso"] = dataOuNulo(ultimoSucesso);
  j["ultimaFalha"] = dataOuNulo(ultimaFalha);
  j["situacaoUltimoEnvio"] = texto(situacaoUltimoEnvio);
  return j;
}

// dataInicial is stamped with the current time here; callers give only the planned end.
DiagnosticsModel::DiagnosticsModel(QString usuario_, QString empresa_, QString telefoneContato_,
                                   QString emailContato_, QDateTime dataFinal_, InfosModel impressoras_,
                                   InfosModel hardware_, InfosModel gateway_, InfosModel google_,
                                   InfosModel norvale_)
    : usuario(std::move(usuario_)),
      empresa(std::move(empresa_)),
      telefoneContato(std::move(telefoneContato_)),
      emailContato(std::move(emailContato_)),
      dataInicial(QDateTime::currentDateTime()),
      dataFinal(std::move(dataFinal_)),
      impressoras(std::move(impressoras_)),
      hardware(std::move(hardware_)),
      gateway(std::move(gateway_)),
      google(std::move(google_)),
      norvale(std::move(norvale_)) {}

DiagnosticsModel DiagnosticsModel::semWorkers() const {
  DiagnosticsModel copia = *this;
  // Resetting drops only this copy's references; the original run keeps its workers.
  copia.workerGateway.reset();
  copia.workerGoogle.reset();
  copia.workerNorvale.reset();
  return copia;
}

DataDiagnosticsModel DataDiagnosticsModel::fromRun(const DiagnosticsModel& run) {
  // The braces follow DataDiagnosticsModel's field order, Norvale then Gateway then Google, so
  // reordering either side mismatches fields of the same type without a compile error.
  return DataDiagnosticsModel{run.dataInicial,        run.dataFinal,           run.norvale.endereco,
                              run.estatisticasNorvale, run.gateway.endereco,    run.estatisticasGateway,
                              run.google.endereco,    run.estatisticasGoogle};
}

nlohmann::ordered_json DataDiagnosticsModel::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Both dates are always present, so they are written as text, never null.
  j["dataInicial"] = texto(isoLocal(dataInicial));
  j["dataFinal"] = texto(isoLocal(dataFinal));
  j["enderecoIPNorvale"] = textoOuNulo(enderecoIPNorvale);
  j["estatisticasNorvale"] = estatisticasOuNulo(estatisticasNorvale);
  j["enderecoIPGateway"] = textoOuNulo(enderecoIPGateway);
  j["estatisticasGateway"] = estatisticasOuNulo(estatisticasGateway);
  j["enderecoIPGoogle"] = textoOuNulo(enderecoIPGoogle);
  j["estatisticasGoogle"] = estatisticasOuNulo(estatisticasGoogle);
  return j;
}
