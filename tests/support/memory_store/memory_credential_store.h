#pragma once

#include <QHash>
#include <QString>

#include "infra/erro_app.h"
#include "platform/credential_store.h"

// The credential store's contract over a hash, for tests of what is built on it. It can be made
// to fail every call, the way a locked or absent keyring does.
class MemoryCredentialStore : public CredentialStore {
 public:
  QCoro::Task<void> write(QString target, Credencial credencial) override {
    falharSePedido();
    credenciais.insert(target, credencial);
    co_return;
  }
  QCoro::Task<std::optional<Credencial>> read(QString target) override {
    falharSePedido();
    const auto it = credenciais.constFind(target);
    if (it == credenciais.constEnd()) co_return std::nullopt;
    co_return *it;
  }
  QCoro::Task<bool> remove(QString target) override {
    falharSePedido();
    co_return credenciais.remove(target) > 0;
  }

  QHash<QString, Credencial> credenciais;
  bool falhar = false;

 private:
  void falharSePedido() const {
    if (falhar) throw ErroApp(QStringLiteral("chaveiro indisponível"));
  }
};
