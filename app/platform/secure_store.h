#pragma once

#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "infra/erro_app.h"

// A request the keyring could not serve: the user can put it right (unlock the keyring, free the
// disk), and nothing was read or changed. Screens tell it apart from a failure of the data.
class ErroChaveiro : public ErroApp {
 public:
  enum class Motivo {
    Bloqueado,    // the keyring is locked
    SemResposta,  // the keyring did not answer within its bound
    Recusado,     // the keyring answered with an error (no keyring service, a full disk ...)
  };
  ErroChaveiro(Motivo motivo, const QString& mensagem) : ErroApp(mensagem), _motivo(motivo) {}
  Motivo motivo() const { return _motivo; }

 private:
  Motivo _motivo;
};

// The per-user secure key-value store of texts that keeps the app's settings and its device's
// connection data. A missing key reads as none. Read and write errors (no keyring, a locked
// keyring, a refused request) throw ErroChaveiro; callers let them fail the calling operation.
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
