#pragma once

#include <QDateTime>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

class DiagnosticsWorker;

// JSON date-time of the diagnostics records: ISO 8601 local time without a zone,
// milliseconds always, microseconds only when not zero ("2025-03-07T14:05:09.120").
QString isoLocal(const QDateTime& data);

// The text lines of one ping target or of one system inventory dump.
struct InfosModel {
  // CIM class names to dump (inventory records only).
  std::optional<QStringList> chaves;
  QStringList linhas;
  // Summary lines of a ping target.
  QStringList resumos;
  // Display name per CIM class (hardware record only).
  std::optional<QMap<QString, QString>> nomes;
  // The address pinged (ping records only).
  std::optional<QString> endereco;

  bool operator==(const InfosModel&) const = default;
};

// The counters of one ping target.
struct PingStatisticsModel {
  int totalEnvios = 0;
  int totalSucessos = 0;
  double porcentagemSucessos = 0.0;
  int totalFalhas = 0;
  double porcentagemFalhas = 0.0;
  // Failure streaks that reached two sends.
  int contadorFalhasConsecutivas = 0;
  int maximoFalhasConsecutivas = 0;
  // Latency of the last send in ms; none after a failed send.
  std::optional<int> tempoUltimoEnvio = 0;
  int tempoMedio = 0;
  int tempoMinimo = 0;
  int tempoMaximo = 0;
  std::optional<QDateTime> ultimoSucesso;
  std::optional<QDateTime> ultimaFalha;
  // "Sucesso" or "Falha"; empty before the first send.
  QString situacaoUltimoEnvio;

  // Keys in the order the service reads them; the percentages stay JSON reals (100.0, not 100).
  nlohmann::ordered_json toJson() const;

  bool operator==(const PingStatisticsModel&) const = default;
};

// One diagnostics run.
class DiagnosticsModel {
 public:
  enum Etapa : int { Criado = 0, Executando = 1, Relatando = 2, Finalizado = 3 };

  // `dataInicial` is now; the done flags start false and the stage at 0.
  DiagnosticsModel(QString usuario, QString empresa, QString telefoneContato, QString emailContato,
                   QDateTime dataFinal, InfosModel impressoras, InfosModel hardware, InfosModel gateway,
                   InfosModel google, InfosModel norvale);

  QString usuario;
  QString empresa;
  QString telefoneContato;
  QString emailContato;
  QDateTime dataInicial;
  // Planned end; the moment of finishing when the run is ended early.
  QDateTime dataFinal;
  InfosModel impressoras;
  InfosModel hardware;
  InfosModel gateway;
  InfosModel google;
  InfosModel norvale;
  // Worker handles: only the interface thread's run holds them; a worker's copy never does.
  std::shared_ptr<DiagnosticsWorker> workerGateway;
  bool gatewayFinalizado = false;
  std::shared_ptr<DiagnosticsWorker> workerGoogle;
  bool googleFinalizado = false;
  std::shared_ptr<DiagnosticsWorker> workerNorvale;
  bool norvaleFinalizado = false;
  int etapa = Criado;
  std::optional<PingStatisticsModel> estatisticasNorvale;
  std::optional<PingStatisticsModel> estatisticasGateway;
  std::optional<PingStatisticsModel> estatisticasGoogle;

  bool todosFinalizados() const { return gatewayFinalizado && googleFinalizado && norvaleFinalizado; }
  // The same run without its worker handles: what a worker may hold.
  DiagnosticsModel semWorkers() const;
};

// The JSON summary of a run sent with its report.
struct DataDiagnosticsModel {
  QDateTime dataInicial;
  QDateTime dataFinal;
  std::optional<QString> enderecoIPNorvale;
  std::optional<PingStatisticsModel> estatisticasNorvale;
  std::optional<QString> enderecoIPGateway;
  std::optional<PingStatisticsModel> estatisticasGateway;
  std::optional<QString> enderecoIPGoogle;
  std::optional<PingStatisticsModel> estatisticasGoogle;

  static DataDiagnosticsModel fromRun(const DiagnosticsModel& run);
  // A target with no statistics gives null.
  nlohmann::ordered_json toJson() const;
};

// What one ping worker of a run starts with: its own copy of the run, without worker handles.
// The worker reports through its `DiagnosticsWorker::message` signal.
struct ComputesModel {
  explicit ComputesModel(const DiagnosticsModel& run) : diagnosticsModel(run.semWorkers()) {}
  DiagnosticsModel diagnosticsModel;
};

// One message of a ping worker to its port. Key 0 of the worker's message is either its final
// copy of the run (`diagnosticsModel`) or its latest statistics; key 1 its target lines.
struct DiagnosticsPortMessage {
  std::optional<DiagnosticsModel> diagnosticsModel;
  std::optional<PingStatisticsModel> estatisticas;
  std::optional<InfosModel> infos;
};

Q_DECLARE_METATYPE(DiagnosticsPortMessage)
