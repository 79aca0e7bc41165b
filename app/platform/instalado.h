#pragma once

#include <memory>

// The one instance of a platform layer that the app uses, and its test seam: `padrao` hands out
// the installed instance, creating `Padrao` on first use; `instalar` replaces it (none resets).
namespace Instalado {

template <typename T>
std::shared_ptr<T>& atual() {
  static std::shared_ptr<T> instancia;
  return instancia;
}

template <typename T, typename Padrao>
T& padrao() {
  auto& instancia = atual<T>();
  if (!instancia) instancia = std::make_shared<Padrao>();
  return *instancia;
}

template <typename T>
void instalar(std::shared_ptr<T> instancia) {
  atual<T>() = std::move(instancia);
}

}  // namespace Instalado
