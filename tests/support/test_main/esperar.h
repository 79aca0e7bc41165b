#pragma once

// Runs a task to its end from a test and hands back its result, rethrowing its exception.
// QCoro::waitFor (0.8) never returns when the awaited task throws, so tests use this instead.
#include <exception>
#include <optional>
#include <type_traits>

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace teste {

template <typename T>
T esperar(QCoro::Task<T>&& tarefa, int limiteMs = 30000) {
  QEventLoop loop;
  bool terminou = false;
  std::exception_ptr erro;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> resultado{};
  auto corpo = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
      } else {
        resultado.emplace(co_await std::move(t));
      }
    } catch (...) {
      erro = std::current_exception();
    }
    terminou = true;
    loop.quit();
  };
  auto executor = corpo(std::move(tarefa));
  if (!terminou) {
    QTimer::singleShot(limiteMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (!terminou) throw std::runtime_error("teste::esperar: a tarefa não terminou no prazo");
  if (erro) std::rethrow_exception(erro);
  if constexpr (!std::is_void_v<T>) return std::move(*resultado);
}

}  // namespace teste
