#pragma once

// A gate a test holds an asynchronous step on (a registration, a reload of the state) until it
// lets it go: `co_await portao.espera()` suspends while the gate is shut. The awaiter may be
// copied by the task, so it points at the gate.
#include <coroutine>
#include <utility>

struct Portao {
  struct Espera {
    Portao* p;
    bool await_ready() const noexcept { return p->aberto; }
    void await_suspend(std::coroutine_handle<> h) { p->suspensa = h; }
    void await_resume() const noexcept {}
  };
  Espera espera() { return {this}; }
  void abrir() {
    aberto = true;
    if (suspensa) std::exchange(suspensa, {}).resume();
  }
  void fechar() { aberto = false; }
  std::coroutine_handle<> suspensa;
  bool aberto = false;
};
