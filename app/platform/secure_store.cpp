/*
 * Keeps the installed SecureStore in a function-local static. padrao creates a KeychainSecureStore
 * when none is held, including after definirPadrao installs none.
 */
#include "platform/secure_store.h"

#include "platform/linux/keychain_secure_store.h"

namespace {

std::shared_ptr<SecureStore>& instalado() {
  static std::shared_ptr<SecureStore> store;
  return store;
}

}  // namespace

SecureStore& SecureStore::padrao() {
  auto& store = instalado();
  if (!store) store = std::make_shared<KeychainSecureStore>();
  return *store;
}

void SecureStore::definirPadrao(std::shared_ptr<SecureStore> store) { instalado() = std::move(store); }
