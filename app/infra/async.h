#pragma once

#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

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

}  // namespace Async
