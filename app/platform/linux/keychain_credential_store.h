#pragma once

#include "platform/credential_store.h"

// Generic credentials in the user's keyring through QtKeychain (Secret Service): one keyring
// item per target, with the target as its service name, holding {"usuario", "segredo"} as JSON.
// Never falls back to a plain file.
class KeychainCredentialStore : public CredentialStore {
 public:
  static constexpr const char* kChave = "credencial";

  QCoro::Task<void> write(QString target, Credencial credencial) override;
  QCoro::Task<std::optional<Credencial>> read(QString target) override;
  QCoro::Task<bool> remove(QString target) override;
};
