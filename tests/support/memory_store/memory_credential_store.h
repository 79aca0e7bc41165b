#pragma once

#include <QHash>
#include <QString>

#include "platform/credential_store.h"

// The credential store's contract over a hash, for tests of what is built on it.
class MemoryCredentialStore : public CredentialStore {
 public:
  QCoro::Task<void> write(QString target, Credencial credencial) override {
    credenciais.insert(target, credencial);
    co_return;
  }
  QCoro::Task<std::optional<Credencial>> read(QString target) override {
    const auto it = credenciais.constFind(target);
    if (it == credenciais.constEnd()) co_return std::nullopt;
    co_return *it;
  }
  QCoro::Task<bool> remove(QString target) override { co_return credenciais.remove(target) > 0; }

  QHash<QString, Credencial> credenciais;
};
