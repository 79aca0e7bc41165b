#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "models/diagnostics_model.h"
#include "platform/echo_probe.h"
#include "routes/diagnostics_worker.h"
#include "routes/widget_update_route.h"

// The statistics of one ping target, one send at a time. The mean divides by every counted send
// (failed ones too); a failure streak is counted once when it reaches two; a send that could not
// be started is not counted as a send yet adds to the failures. While no send has been counted,
// the percentages, mean and extremes keep their values.
class PingStats {
 public:
  // Books one send made at `quando` and gives the line it adds to the target's lines.
  QString apply(const EchoProbe::Resultado& resultado, const QDateTime& quando);

  const PingStatisticsModel& estatisticas() const { return _e; }
  int envios() const { return _envios; }

  // "dd/MM/yyyy HH:mm:ss" in local time.
  static QString carimbo(const QDateTime& quando);

 private:
  PingStatisticsModel _e;
  int _envios = 0;
  int _latencia = 0;
  long long _soma = 0;
  int _sequencia = 0;
};

// The ping worker of one target of a diagnostics run: pings the target's address about once a
// second until the run's planned end, posting {statistics, lines} after every send and, at the
// end, its copy of the run with the target's lines and done flag. Each message is a copy handed
// from the worker thread to this object's thread and emitted there. `kill` ends the thread within
// a second, killing a probe that hangs; a killed worker sends nothing more.
class PingWorker : public DiagnosticsWorker {
  Q_OBJECT
 public:
  struct Opcoes {
    std::shared_ptr<EchoProbe> probe;         // none: EchoProbe::padrao()
    std::function<QDateTime()> relogio;       // local time; none: the system clock
    std::chrono::milliseconds intervalo{1000};  // wait after each send
    std::chrono::milliseconds limiteEco{4000};  // longest wait for one reply
  };

  PingWorker(WidgetUpdateRoute::AlvoPing alvo, ComputesModel computes);
  PingWorker(WidgetUpdateRoute::AlvoPing alvo, ComputesModel computes, Opcoes opcoes, QObject* parent = nullptr);
  ~PingWorker() override;

  QCoro::Task<void> start() override;
  void kill() override;

  // The loop of one target on the calling thread; gives the target's record at the planned end,
  // or as far as it got when `parar` was requested. `enviar` receives each statistics message.
  static InfosModel initPing(InfosModel infos, const DiagnosticsModel& run, const Opcoes& opcoes,
                             const std::function<void(const DiagnosticsPortMessage&)>& enviar,
                             const std::function<bool(std::chrono::milliseconds)>& esperar, std::stop_token parar);

 private:
  void _executar(std::stop_token parar);

  WidgetUpdateRoute::AlvoPing _alvo;
  ComputesModel _computes;
  Opcoes _opcoes;
  std::mutex _mutex;
  std::condition_variable_any _cv;
  std::jthread _thread;
};
