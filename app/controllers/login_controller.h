#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/iniciar_conexao_cloud_model.h"
#include "models/verificar_conexao_cloud_model.h"
#include "platform/secure_store.h"
#include "updates/login_update.h"
#include "updates/return_api.h"

// Registration and re-validation of this device's accesses, and the advanced-access password.
class LoginController {
 public:
  explicit LoginController(SecureStore& store = SecureStore::padrao()) : _store(store) {}

  // Fails with an error when the service gives no answer or an unreadable one.
  QCoro::Task<LoginUpdate> verificarConexaoCloud(VerificarConexaoCloudModel request);

  // Registration. Only an answer that reports success replaces the stored connection data
  // ("api:JSONEncrypt"): a refused registration leaves the data that worked before in place.
  // Fails with an error when the service gives no answer or an unreadable one.
  QCoro::Task<LoginUpdate> iniciarConexaoCloud(IniciarConexaoCloudModel request);

  // The service's verdict on a typed password. An empty answer gives a record with every
  // value none; any failure gives "sucesso" false and "Falha ao validar: " + the error.
  QCoro::Task<ReturnAPI> validarAcessoAvancado(QString senha);

  // The connection data of a registration answer that may be stored: only when it reports success.
  static std::optional<QString> dadosParaGravar(const LoginUpdate& update);

 private:
  SecureStore& _store;
};
