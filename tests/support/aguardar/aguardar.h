#pragma once

// QCoro 0.8's waitFor never returns when the awaited task throws: the error is stored in its
// helper task and the nested loop is never told to quit. `aguardar` catches the error, ends the
// loop and rethrows it, and gives up after a bounded wait (the program aborts then, since the
// unfinished task still refers to this frame).
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace aguardar_detalhe {

struct Estado {
  QEventLoop loop;
  std::exception_ptr erro;
  bool terminou = false;
};

template <typename T>
QCoro::Task<void> executar(Estado& estado, QCoro::Task<T>& tarefa, std::optional<T>& resultado) {
  try {
    resultado.emplace(co_await tarefa);
  } catch (...) {
    estado.erro = std::current_exception();
  }
  estado.terminou = true;
  estado.loop.quit();
}

inline QCoro::Task<void> executar(Estado& estado, QCoro::Task<void>& tarefa) {
  try {
    co_await tarefa;
  } catch (...) {
    estado.erro = std::current_exception();
  }
  estado.terminou = true;
  estado.loop.quit();
}

inline void esperar(Estado& estado, std::chrono::milliseconds limite) {
  if (!estado.terminou) {
    QTimer::singleShot(limite, &estado.loop, &QEventLoop::quit);
    estado.loop.exec();
  }
  if (!estado.terminou) {
    std::fprintf(stderr, "aguardar: a tarefa não terminou em %lld ms\n", static_cast<long long>(limite.count()));
    std::abort();
  }
  if (estado.erro) std::rethrow_exception(estado.erro);
}

}  // namespace aguardar_detalhe

template <typename T>
T aguardar(QCoro::Task<T>&& tarefa, std::chrono::milliseconds limite = std::chrono::seconds(30)) {
  aguardar_detalhe::Estado estado;
  if constexpr (std::is_void_v<T>) {
    auto t = aguardar_detalhe::executar(estado, tarefa);
    aguardar_detalhe::esperar(estado, limite);
  } else {
    std::optional<T> resultado;
    auto t = aguardar_detalhe::executar(estado, tarefa, resultado);
    aguardar_detalhe::esperar(estado, limite);
    return std::move(*resultado);
  }
}
