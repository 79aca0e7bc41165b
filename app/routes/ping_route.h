#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "models/connection_model.h"
#include "models/diagnostics_model.h"

class DiagnosticsWorker;

// The pings of the last 15 minutes and the quality they give. Time comes from the caller.
class LinkQualityWindow {
 public:
  // Class labels by class number; position 0 is never used.
  static const QStringList& rotulos();
  // Class 1 (worst) to 4 (best) for a loss in percent and a mean latency in ms.
  static std::pair<int, QString> classify(double perda, int media);

  // `sequencia`: the icmp_seq of a lost ping, so that its late reply can take its place.
  void append(PingComputeResultModel entrada, std::optional<int> sequencia = std::nullopt);
  // Drops every entry that is 16 whole minutes old or older.
  void prune(const QDateTime& agora);
  InfosConnectionModel stats() const;
  qsizetype size() const { return static_cast<qsizetype>(_entradas.size()); }

  // One line of `ping` read at `agora`: a report when the line is an answer or a lost ping,
  // nothing for any other line (header, blank, other messages). A reply that comes after its
  // "no answer yet" line (iputils -O) turns that lost ping into an answered one: counted once.
  std::optional<InfosConnectionModel> registrarLinha(const QString& linha, const QDateTime& agora);
  // A new `ping` process counts its sequence numbers from the start again: the losses of the
  // earlier one stay losses, no reply of the new one takes their place.
  void novoProcesso();

 private:
  struct Entrada {
    PingComputeResultModel ping;
    std::optional<int> sequencia;  // lost pings only
  };
  std::deque<Entrada> _entradas;
};

// Reads `ping` on the worker thread; lives there, with its process, for the life of the worker.
class LinkQualityReader : public QObject {
  Q_OBJECT
 public:
  using Relogio = std::function<QDateTime()>;
  using Envio = std::function<void(const InfosConnectionModel&)>;

  LinkQualityReader(ComputesConnectionModel computes, Relogio relogio, Envio envio,
                    std::chrono::milliseconds esperaReinicio);
  ~LinkQualityReader() override;

 public Q_SLOTS:
  void iniciar();

 private:
  void _iniciarPing();
  void _lerSaida();
  void _aoFalhar(QProcess::ProcessError erro);
  void _aoTerminar();

  ComputesConnectionModel _computes;
  Relogio _relogio;
  Envio _envio;
  std::chrono::milliseconds _esperaInicial;
  std::chrono::milliseconds _espera;
  QProcess* _processo = nullptr;
  QByteArray _pendente;
  LinkQualityWindow _janela;
  bool _contouDesdeInicio = false;
};

// The link-quality worker: `ping` read on its own thread for the life of the app. Reports leave
// through `connectionMessage`, each a copy handed from the worker thread to this object's thread
// and emitted there. Destroying the worker kills `ping` and ends the thread.
class PingRoute : public QObject {
  Q_OBJECT
 public:
  struct Opcoes {
    // The local time of each line read; called on the worker thread.
    LinkQualityReader::Relogio relogio;
    // Linux `ping` ends on some errors where the Windows one keeps going: it is started again
    // after this wait, doubled up to a minute while no line gets counted.
    std::chrono::milliseconds esperaReinicio{std::chrono::seconds(5)};
  };

  explicit PingRoute(QObject* parent = nullptr);
  PingRoute(Opcoes opcoes, QObject* parent = nullptr);
  ~PingRoute() override;

  // Starts the worker thread and `ping` in it; completes once the thread runs. When `ping` cannot
  // be started the worker ends silently and no report is ever sent. Once only.
  // The address must be numeric (as the diagnostics' echoes require): anything else ends the
  // worker the same way, before any `ping` is started.
  QCoro::Task<void> initComputeConnection(ComputesConnectionModel computes);
  // True while the worker thread runs.
  bool ativo() const;
  // Kills `ping` and ends the thread (bounded); the destructor does it too.
  void stop();

  // The ping workers of a diagnostics run, one per target, not yet started (see PingWorker).
  static std::shared_ptr<DiagnosticsWorker> initComputeGateway(ComputesModel computes);
  static std::shared_ptr<DiagnosticsWorker> initComputeGoogle(ComputesModel computes);
  static std::shared_ptr<DiagnosticsWorker> initComputeNorvale(ComputesModel computes);
  // Rebuilds the summary lines of a target after `envios` counted sends; none yet: unchanged.
  static void atualizarResumo(InfosModel& infos, const PingStatisticsModel& estatisticas, int envios);

  // The latency of a reply line in whole ms ("<1ms" and sub-millisecond replies give 1), or none.
  static std::optional<int> _parseLatenciaMs(const QString& linha);
  // True when the line reports a lost ping.
  static bool _ehFalhaDePing(const QString& linha);

 Q_SIGNALS:
  void connectionMessage(const InfosConnectionModel& infos);

 private:
  Opcoes _opcoes;
  QThread* _thread = nullptr;
};
