#pragma once

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "SanitizerSync.h"

// Work handed to another thread through Qt: a task of a thread pool, a call posted to a thread's
// event loop. Qt orders the hand-over with its own locks and atomics, inside a library built
// without ThreadSanitizer, so the sanitizer would see the two threads touch the same data with
// nothing between them. Hand-overs go through these helpers, which tell it of the ordering at the
// two ends; in other builds they are the plain Qt calls.
namespace Entrega {

// A function to be called on another thread. Each copy or move publishes what the thread that
// made it wrote, after taking over what was published at its source, and the call takes over what
// was published at the object called: Qt may copy or move the function on either thread and the
// call still sees the posting thread's writes. The function, with what its captures hold, is destroyed right after its call on the
// calling thread; Qt's holder of it may go on either thread, ordered by a count inside Qt, so its
// end takes over what the call published.
template <typename F>
class Entregue {
 public:
  explicit Entregue(F funcao) : _funcao(std::make_unique<F>(std::move(funcao))) { sanitizer_sync::Publish(this); }
  Entregue(Entregue&& outra) : _funcao((sanitizer_sync::TakeOver(&outra), std::move(outra._funcao))) {
    sanitizer_sync::Publish(this);
  }
  Entregue(const Entregue& outra) : _funcao(copia((sanitizer_sync::TakeOver(&outra), outra))) {
    sanitizer_sync::Publish(this);
  }
  Entregue& operator=(const Entregue&) = delete;
  Entregue& operator=(Entregue&&) = delete;
  ~Entregue() { sanitizer_sync::TakeOver(this); }

  void operator()() {
    sanitizer_sync::TakeOver(this);
    if (_funcao) {
      (*_funcao)();
      _funcao.reset();
    }
    sanitizer_sync::Publish(this);
  }

 private:
  static std::unique_ptr<F> copia(const Entregue& outra) {
    return outra._funcao ? std::make_unique<F>(*outra._funcao) : nullptr;
  }

  std::unique_ptr<F> _funcao;
};

// A copy that shares nothing with the original. Text handed to, or taken from, a library that
// keeps references of its own (counted inside the library, out of the sanitizer's sight) crosses
// threads as such a copy, so that its last owner is always in the project's code.
inline QString copiaPropria(const QString& texto) {
  return texto.isNull() ? QString() : QString(texto.constData(), texto.size());
}
inline QByteArray copiaPropria(const QByteArray& bytes) {
  return bytes.isNull() ? QByteArray() : QByteArray(bytes.constData(), bytes.size());
}

// Calls `funcao` on the thread of `contexto`, queued on its event loop; false when `contexto` is
// none. What the call needs goes in `funcao`'s captures.
// Qt's posting writes the event into the receiving thread's list of posted events, which every
// posting thread grows and shifts under that list's mutex, a futex of Qt's own that ThreadSanitizer
// does not see: the posting thread's part of it is not watched by the sanitizer (the function is
// moved into its holder first, by the hand-over above, which is).
template <typename F>
bool postar(QObject* contexto, F funcao) {
  if (contexto == nullptr) return false;
  Entregue<F> entregue(std::move(funcao));
  const sanitizer_sync::Unseen listaDoQt;
  return QMetaObject::invokeMethod(contexto, std::move(entregue), Qt::QueuedConnection);
}

// The type of an event that may have come from another thread through Qt's queue of posted
// events (an application-wide filter sees them all): Qt wrote it there and orders the hand-over
// inside its own code, so it is read out of the sanitizer's sight (noipa: no caller may take the
// read over, as interprocedural optimisation would; clang, which has no such attribute, only inlines).
#if defined(__clang__)
__attribute__((no_sanitize("thread"), noinline))
#else
__attribute__((no_sanitize_thread, noipa))
#endif
inline QEvent::Type tipoDoEvento(const QEvent* evento) {
  return evento->type();
}

namespace detail {

template <typename T>
struct Saida {
  std::optional<T> valor;
  std::exception_ptr erro;
  template <typename F>
  void executar(F& funcao) {
    try {
      valor.emplace(funcao());
    } catch (...) {
      erro = std::current_exception();
    }
  }
  T tomar() {
    if (erro) std::rethrow_exception(erro);
    return std::move(*valor);
  }
};

template <>
struct Saida<void> {
  std::exception_ptr erro;
  template <typename F>
  void executar(F& funcao) {
    try {
      funcao();
    } catch (...) {
      erro = std::current_exception();
    }
  }
  void tomar() {
    if (erro) std::rethrow_exception(erro);
  }
};

}  // namespace detail

namespace detail {

// A task of a thread pool, which the pool hands to its thread under its own locks: what made it
// is published as it is made and taken over as it runs. The pool deletes it on its thread after
// the run, with what `funcao` holds.
template <typename F>
class Tarefa final : public QRunnable {
 public:
  explicit Tarefa(F funcao) : _funcao(std::move(funcao)) { sanitizer_sync::Publish(this); }
  void run() override {
    sanitizer_sync::TakeOver(this);
    _funcao();
  }

 private:
  F _funcao;
};

}  // namespace detail

// Runs `funcao` on `pool` (Qt's global pool when none), with nothing to await.
template <typename F>
void iniciar(QThreadPool* pool, F funcao) {
  (pool != nullptr ? pool : QThreadPool::globalInstance())->start(new detail::Tarefa<F>(std::move(funcao)));
}

// Runs `funcao` on `pool` (Qt's global pool when none) and gives what it returned, or throws what
// it threw, on the awaiting thread. The function, and what its captures hold, is destroyed on the
// pool's thread right after its call. Starts at once, like QtConcurrent::run.
template <typename F>
QCoro::Task<std::invoke_result_t<F&>> emSegundoPlano(QThreadPool* pool, F funcao) {
  using T = std::invoke_result_t<F&>;
  auto saida = std::make_shared<detail::Saida<T>>();
  // The result travels in `saida`, not in a future's store, which is Qt's; its end is published
  // once the result is in and the captures are gone, before the future is finished.
  QPromise<void> promessa;
  QFuture<void> fim = promessa.future();
  promessa.start();
  iniciar(pool, [saida, f = std::make_unique<F>(std::move(funcao)), promessa = std::move(promessa)]() mutable {
    saida->executar(*f);
    f.reset();
    sanitizer_sync::Publish(saida.get());
    promessa.finish();
  });
  co_await fim;
  sanitizer_sync::TakeOver(saida.get());
  co_return saida->tomar();
}

}  // namespace Entrega
