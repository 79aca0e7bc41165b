#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/secure_store.h"

// The PIN that guards the app on this device, kept in the secure store as typed.
class PasswordRoute {
 public:
  explicit PasswordRoute(SecureStore& store = SecureStore::padrao());

  QCoro::Task<std::optional<QString>> get();
  QCoro::Task<void> save(QString pin);
  // Removes the PIN ("delete" is a reserved word here).
  QCoro::Task<void> remove();
  // Remembers that the PIN notice has been shown.
  QCoro::Task<void> viewMessageSave();
  QCoro::Task<bool> viewMessage();

 private:
  SecureStore& _store;
};
