#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include "models/diagnostics_model.h"

// Handle of one ping worker of a diagnostics run. The worker runs on its own thread with its own
// copy of the run (`ComputesModel`) and reports only through `message`; the state connects that
// signal queued, so every message reaches the interface thread as a copy.
class DiagnosticsWorker : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Implementations stop and join their thread here, before this base goes.
  ~DiagnosticsWorker() override = default;

  // Starts the worker's thread; completes once it runs. Connect `message` before.
  virtual QCoro::Task<void> start() = 0;
  // Interrupts the thread and kills its child process; safe to call more than once.
  virtual void kill() = 0;

 Q_SIGNALS:
  // The sending side of the worker's port; may be emitted from the worker thread.
  void message(const DiagnosticsPortMessage& mensagem);
};
