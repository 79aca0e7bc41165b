/*
 * Hands out the app's credential store, making the keychain-backed one on first use, and lets
 * tests install another through the shared Instalado slot.
 */
#include "platform/credential_store.h"

#include "platform/instalado.h"
#include "platform/linux/keychain_credential_store.h"

CredentialStore& CredentialStore::padrao() { return Instalado::padrao<CredentialStore, KeychainCredentialStore>(); }
void CredentialStore::definirPadrao(std::shared_ptr<CredentialStore> store) { Instalado::instalar(std::move(store)); }
