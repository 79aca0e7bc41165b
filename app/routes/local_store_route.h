#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/secure_store.h"

// Typed access to the secure-store keys that carry one value each: the encrypted connection
// data, the device validator and the Tesselink client's folder. (The version check keeps the
// raw text of "app:lockedVersion" itself: any text there has a meaning to it.)
class LocalStoreRoute {
 public:
  explicit LocalStoreRoute(SecureStore& store = SecureStore::padrao());

  QCoro::Task<std::optional<QString>> jsonEncrypt();
  // None removes the stored connection data. Callers write only what a successful answer
  // carried: a failed registration must leave the stored data as it was.
  QCoro::Task<void> setJsonEncrypt(std::optional<QString> cifrado);

  // Start-up computes the validator afresh: the stored one serves the rest of the run.
  QCoro::Task<void> resetValidationToken();

  QCoro::Task<std::optional<QString>> directoryTesselink();
  QCoro::Task<void> setDirectoryTesselink(QString pasta);

 private:
  SecureStore& _store;
};
