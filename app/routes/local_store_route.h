#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/secure_store.h"

// Typed access to the secure-store keys that carry one value each: the encrypted connection
// data, the device validator, the version lock and the Tesselink client's folder.
class LocalStoreRoute {
 public:
  explicit LocalStoreRoute(SecureStore& store = SecureStore::padrao());

  QCoro::Task<std::optional<QString>> jsonEncrypt();
  // None removes the stored connection data. Callers write only what a successful answer
  // carried: a failed registration must leave the stored data as it was.
  QCoro::Task<void> setJsonEncrypt(std::optional<QString> cifrado);

  // Start-up computes the validator afresh: the stored one serves the rest of the run.
  QCoro::Task<void> resetValidationToken();

  // The service's last answer on whether this version is active: "true" or "false" stored;
  // none when nothing (or anything else) is stored.
  QCoro::Task<std::optional<bool>> lockedVersion();
  QCoro::Task<void> setLockedVersion(bool bloqueada);

  QCoro::Task<std::optional<QString>> directoryTesselink();
  QCoro::Task<void> setDirectoryTesselink(QString pasta);

 private:
  SecureStore& _store;
};
