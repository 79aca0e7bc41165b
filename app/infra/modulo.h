#pragma once

#include <QString>

// A part of the app built as a shared module of its own (build/lib: looked for in ../lib beside
// the program's folder, else where the loader looks), loaded on first use so that its
// libraries (libcups, libzip, ...) cost the start-up nothing. A module stays loaded until the process ends.
namespace Modulo {

// The address of `simbolo` in the module `arquivo` ("libcloudnorvale_zip.so"), loading it on
// the first call. Throws ErroApp naming the module and the loader's reason when it cannot be
// loaded or lacks the symbol. Safe from any thread.
void* simbolo(const char* arquivo, const char* simbolo);

template <typename Funcao>
Funcao* funcao(const char* arquivo, const char* nome) {
  return reinterpret_cast<Funcao*>(simbolo(arquivo, nome));
}

}  // namespace Modulo
