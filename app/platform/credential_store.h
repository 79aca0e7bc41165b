#pragma once

#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The user's store of generic credentials by target name (a user name and a secret per
// target), kept across logons. A missing target reads as none. Store errors (no keyring, a
// locked keyring, a refused request) throw ErroApp; callers replace the text with their own.
class CredentialStore {
 public:
  struct Credencial {
    QString usuario;
    QString segredo;
    bool operator==(const Credencial&) const = default;
  };

  virtual ~CredentialStore() = default;

  // Replaces any credential of the same target.
  virtual QCoro::Task<void> write(QString target, Credencial credencial) = 0;
  virtual QCoro::Task<std::optional<Credencial>> read(QString target) = 0;
  // False when the store held no credential of that target.
  virtual QCoro::Task<bool> remove(QString target) = 0;

  // The store the app uses: the system keyring unless another one was installed.
  static CredentialStore& padrao();
  // Installs the store that `padrao()` hands out (tests); none goes back to the keyring.
  static void definirPadrao(std::shared_ptr<CredentialStore> store);
};
