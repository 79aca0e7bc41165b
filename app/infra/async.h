#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

// The app's asynchronous model: awaited sequences are QCoro coroutines on the Qt event loop.
// A task started and not awaited goes through `Async::iniciar`, so an error that escapes it
// reaches the app's asynchronous-error hook instead of vanishing.
namespace Async {

using TratadorDeErro = std::function<void(const QString& texto, const QString& stack)>;

// Installs the hook that receives uncaught errors of started tasks (start-up step 6).
// Until then such errors are written to the console only.
void definirTratador(TratadorDeErro tratador);

// Runs the task to its end without awaiting it.
void iniciar(QCoro::Task<void>&& tarefa);

// Waits until `emissor` emits `sinal` or `prazo` has passed; true when the signal came; false at
// once when there is no emitter. QCoro's own signal wait with a timeout takes the signal through a
// queued delivery, which can still be pending when the deadline resumes the wait: it then resumes
// a finished frame. Here the signal only brings the deadline forward, through a direct connection
// whose receiver goes with the wait, so nothing is left to arrive afterwards.
template <typename T, typename Sinal>
QCoro::Task<bool> sinalOuPrazo(T* emissor, Sinal sinal, std::chrono::milliseconds prazo) {
  if (emissor == nullptr) co_return false;
  QTimer fim;
  fim.setSingleShot(true);
  bool veio = false;
  QObject contexto;
  QObject::connect(emissor, sinal, &contexto, [&fim, &veio](auto&&...) {
    if (veio) return;
    veio = true;
    fim.start(0);
  }, Qt::DirectConnection);
  fim.start(prazo);
  co_await fim;
  co_return veio;
}

}  // namespace Async
