#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include "platform/secure_store.h"
#include "updates/arquivo_versao.h"

// The two version checks made at start-up and from the accesses update dialog.
class VersaoAppController {
 public:
  // The update procedure that downloads, checks and runs a newer version's installer.
  using ProcedimentoAtualizacao = std::function<QCoro::Task<void>(ArquivoVersao)>;

  explicit VersaoAppController(ProcedimentoAtualizacao atualizar, SecureStore& store = SecureStore::padrao());

  // Asks for a newer version with the device validator; an answer with "sucesso" true and a
  // version file hands it to the update procedure and waits for it. Fails with an error when
  // the service gives no answer or an unreadable one, or offers a file without "sucesso".
  QCoro::Task<void> verificaVersaoCloud();

  // Whether this version is still active. Online the service's "sucesso" is kept under
  // "app:lockedVersion"; offline the kept value is used, anything but "true"/"false" counting
  // as true. Fails when offline with nothing kept, or when the service's answer has no "sucesso".
  QCoro::Task<bool> verificaVersaoAtivaCloud();

  // The text kept for the answer's "sucesso": "true", "false", "null" when missing or null, a
  // text as it stands, and any other value as its JSON text.
  static QString textoDoSucesso(const nlohmann::ordered_json& mapa);

 private:
  ProcedimentoAtualizacao _atualizar;
  SecureStore& _store;
};
