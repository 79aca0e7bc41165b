/*
 * Runs fire-and-forget tasks. iniciar wraps each task in a coroutine that catches whatever it
 * throws. The error's text and stack go to the handler set by definirTratador, or to the console
 * when no handler is set.
 */
#include "infra/async.h"

#include "infra/console.h"
#include "infra/erro_app.h"

namespace Async {
namespace {

TratadorDeErro& tratador() {
  static TratadorDeErro t;
  return t;
}

void reportar(const QString& texto, const QString& stack) {
  // An empty handler, which is the state until definirTratador runs, falls back to the console.
  if (tratador()) {
    tratador()(texto, stack);
  } else {
    Console::erro(QStringLiteral("Erro assíncrono não tratado: ") + texto);
  }
}

QCoro::Task<void> envolver(QCoro::Task<void> tarefa) {
  try {
    co_await std::move(tarefa);
  } catch (const std::exception& e) {
    reportar(textoDoErro(e), stackDoErro(e));
  } catch (...) {
    reportar(QStringLiteral("erro desconhecido"), QString());
  }
}

}  // namespace

void definirTratador(TratadorDeErro t) { tratador() = std::move(t); }

void iniciar(QCoro::Task<void>&& tarefa) {
  // The wrapper's frame frees itself when it finishes; the Task handle may go.
  auto t = envolver(std::move(tarefa));
  (void)t;
}

}  // namespace Async
