/*
 * Keeps this device's PIN and a flag that the PIN notice was shown in the secure store, each call
 * a coroutine that awaits the store; a PIN that is read or saved is also passed to
 * MascaraSegredos::registrar.
 */
#include "routes/password_route.h"

#include "infra/mascara_segredos.h"

namespace {
const QString kVisto = QStringLiteral("true");
}

PasswordRoute::PasswordRoute(SecureStore& store) : _store(store) {}

QCoro::Task<std::optional<QString>> PasswordRoute::get() {
  std::optional<QString> pin = co_await _store.read(QString::fromUtf8(SecureStore::kPassword));
  if (pin) MascaraSegredos::registrar(*pin);
  co_return pin;
}

QCoro::Task<void> PasswordRoute::save(QString pin) {
  MascaraSegredos::registrar(pin);
  co_await _store.write(QString::fromUtf8(SecureStore::kPassword), pin);
}

QCoro::Task<void> PasswordRoute::remove() { co_await _store.remove(QString::fromUtf8(SecureStore::kPassword)); }

QCoro::Task<void> PasswordRoute::viewMessageSave() {
  co_await _store.write(QString::fromUtf8(SecureStore::kViewMessagePassword), kVisto);
}

// True only when the stored flag equals kVisto; an empty optional from the read compares unequal,
// so false.
QCoro::Task<bool> PasswordRoute::viewMessage() {
  co_return (co_await _store.read(QString::fromUtf8(SecureStore::kViewMessagePassword))) == kVisto;
}
