#pragma once

#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The per-user secure key-value store of texts that keeps the app's settings and its device's
// connection data. A missing key reads as none. Read and write errors (no keyring, a locked
// keyring, a refused request) throw ErroApp; callers let them fail the calling operation.
class SecureStore {
 public:
  // The keys the app uses.
  static constexpr const char* kJsonEncrypt = "api:JSONEncrypt";
  static constexpr const char* kValidationToken = "app:validationToken";
  static constexpr const char* kBlackList = "app:blackList";
  static constexpr const char* kPassword = "app:password";
  static constexpr const char* kViewMessagePassword = "app:viewMessagePassword";
  static constexpr const char* kLockedVersion = "app:lockedVersion";
  static constexpr const char* kDirectoryTesselink = "app:directoryTesselink";

  virtual ~SecureStore() = default;

  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Writing none removes the key.
  virtual QCoro::Task<void> write(QString key, std::optional<QString> value) = 0;
  // Removing a key that is not there is not an error.
  virtual QCoro::Task<void> remove(QString key) = 0;

  // The store the app uses: the system keyring unless another one was installed.
  static SecureStore& padrao();
  // Installs the store that `padrao()` hands out (tests); none goes back to the keyring.
  static void definirPadrao(std::shared_ptr<SecureStore> store);
};
