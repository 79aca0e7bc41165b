#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/acesso.h"
#include "platform/credential_store.h"

// The server credentials of Remote Desktop accesses in the user's credential store, under
// target "TERMSRV/" + Endereco, so that the Remote Desktop start logs on without asking.
class WindowsCredentialRoute {
 public:
  static constexpr const char* kErroSalvar = "Erro ao salvar credencial";
  static constexpr const char* kErroAtualizar = "Erro ao atualizar credencial";
  static constexpr const char* kErroExcluir = "Erro ao excluir credencial";
  static constexpr const char* kErroVerificar = "Erro ao verificar credencial";

  explicit WindowsCredentialRoute(CredentialStore& store = CredentialStore::padrao());

  static QString target(const Acesso& acesso);
  // "Dominio\Usuario", or "Usuario" alone when Dominio is empty.
  static QString usuario(const Acesso& acesso);

  // Writes the credential of every Tecnologia 0 access in list order; the first failure stops
  // the loop and fails with kErroSalvar.
  QCoro::Task<void> createAll(QList<Acesso> acessos);
  // Tecnologia 0 only: replaces the access's credential. Fails with kErroAtualizar.
  QCoro::Task<void> update(Acesso acesso);
  // The service's "delete" (a reserved word here): removes the credential of the access's
  // target whatever its Tecnologia. Fails with kErroExcluir, also when there was none.
  QCoro::Task<void> remove(Acesso acesso);
  // Whether the store holds a credential of the access's target. Fails with kErroVerificar.
  QCoro::Task<bool> verify(Acesso acesso);

 private:
  CredentialStore& _store;
};
