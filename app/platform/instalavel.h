#pragma once

#include <functional>
#include <memory>
#include <mutex>

// The process-wide instance of a platform layer: made on first use, replaceable by tests
// (`definirPadrao` of the layer). Safe to use from any thread.
template <typename T>
class Instalavel {
 public:
  explicit Instalavel(std::function<std::shared_ptr<T>()> criar) : _criar(std::move(criar)) {}

  std::shared_ptr<T> obter() {
    std::lock_guard trava(_mutex);
    if (!_instancia) _instancia = _criar();
    return _instancia;
  }
  // None goes back to the one `criar` makes.
  void definir(std::shared_ptr<T> instancia) {
    std::lock_guard trava(_mutex);
    _instancia = std::move(instancia);
  }

 private:
  std::function<std::shared_ptr<T>()> _criar;
  std::mutex _mutex;
  std::shared_ptr<T> _instancia;
};
