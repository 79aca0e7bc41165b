#pragma once

#include <QHash>
#include <QString>

#include "platform/secure_store.h"

// The secure store's contract over a hash, for tests of the rules built on the store. It counts
// the calls and can be made to fail every call, the way a locked or absent keyring does.
class MemorySecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, std::optional<QString> value) override;
  QCoro::Task<void> remove(QString key) override;

  QHash<QString, QString> valores;
  int leituras = 0;
  int gravacoes = 0;
  bool falhar = false;
};
