#pragma once

#include <chrono>

#include "platform/secure_store.h"

// The secure store in the user's keyring through QtKeychain (Secret Service on Linux). One
// keyring item per key, under the service name. Never falls back to a plain file: with no
// keyring reachable every call fails.
class KeychainSecureStore : public SecureStore {
 public:
  static constexpr const char* kServico = "cloudnorvale";
  // The longest the keyring may take over one request, and, since a request it has not answered
  // fails every later one at once, over a whole step of the app (a start, an update). Its largest
  // item, the connection data, is a few megabytes.
  static constexpr std::chrono::milliseconds kEsperaDoChaveiro{5000};

  explicit KeychainSecureStore(QString servico = QString::fromUtf8(kServico));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, std::optional<QString> value) override;
  QCoro::Task<void> remove(QString key) override;

  const QString& servico() const { return _servico; }

 private:
  QString _servico;
};
