/*
 * In-memory secure store for tests: each call bumps its read or write counter, then throws ErroApp
 * when falhar is set, else works on the valores hash.
 */
#include "memory_secure_store.h"

#include "infra/erro_app.h"

namespace {

void verificar(bool falhar) {
  if (falhar) throw ErroApp(QStringLiteral("armazenamento seguro indisponível (teste)"));
}

}  // namespace

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
  ++leituras;
  verificar(falhar);
  const auto it = valores.constFind(key);
  if (it == valores.constEnd()) co_return std::nullopt;
  co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, std::optional<QString> value) {
  // Counted before the failure check, so a refused call still counts.
  ++gravacoes;
  verificar(falhar);
  // An empty optional deletes the key, the same as remove.
  if (value)
    valores.insert(key, *value);
  else
    valores.remove(key);
  co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
  ++gravacoes;
  verificar(falhar);
  valores.remove(key);
  co_return;
}
