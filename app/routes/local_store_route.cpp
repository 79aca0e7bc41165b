/*
 * Each accessor forwards to SecureStore under that class's fixed key constant, converted from
 * UTF-8 on each call; the store is held by reference and must outlive this object.
 */
#include "routes/local_store_route.h"

LocalStoreRoute::LocalStoreRoute(SecureStore& store) : _store(store) {}

QCoro::Task<std::optional<QString>> LocalStoreRoute::jsonEncrypt() {
  co_return co_await _store.read(QString::fromUtf8(SecureStore::kJsonEncrypt));
}

QCoro::Task<void> LocalStoreRoute::setJsonEncrypt(std::optional<QString> cifrado) {
  // An empty optional is passed through as it is.
  co_await _store.write(QString::fromUtf8(SecureStore::kJsonEncrypt), std::move(cifrado));
}

QCoro::Task<void> LocalStoreRoute::resetValidationToken() {
  co_await _store.remove(QString::fromUtf8(SecureStore::kValidationToken));
}

QCoro::Task<std::optional<QString>> LocalStoreRoute::directoryTesselink() {
  co_return co_await _store.read(QString::fromUtf8(SecureStore::kDirectoryTesselink));
}

QCoro::Task<void> LocalStoreRoute::setDirectoryTesselink(QString pasta) {
  co_await _store.write(QString::fromUtf8(SecureStore::kDirectoryTesselink), std::move(pasta));
}
