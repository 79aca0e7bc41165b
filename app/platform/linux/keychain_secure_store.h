#pragma once

#include "platform/secure_store.h"

// The secure store in the user's keyring through QtKeychain (Secret Service on Linux). One
// keyring item per key, under the service name. Never falls back to a plain file: with no
// keyring reachable every call fails.
class KeychainSecureStore : public SecureStore {
 public:
  static constexpr const char* kServico = "cloudnorvale";

  explicit KeychainSecureStore(QString servico = QString::fromUtf8(kServico));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, std::optional<QString> value) override;
  QCoro::Task<void> remove(QString key) override;

  const QString& servico() const { return _servico; }

 private:
  QString _servico;
};
