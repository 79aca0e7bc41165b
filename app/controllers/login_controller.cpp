/*
 * Wraps the login service calls. The two cloud-connection calls are read into LoginUpdate, and the
 * advanced-access password check is read into ReturnAPI. The registration call writes the answer's
 * connection data to the secure store only when dadosParaGravar allows it. The password check
 * turns any std::exception into a failed record instead of throwing.
 */
#include "controllers/login_controller.h"

#include "api/api.h"
#include "controllers/resposta_controller.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "routes/local_store_route.h"

QCoro::Task<LoginUpdate> LoginController::verificarConexaoCloud(VerificarConexaoCloudModel request) {
  MascaraSegredos::registrar(request.token);
  API api;
  co_return co_await api.post(QStringLiteral("Servidor/VerificarConexaoCloud"), request.toJson(),
                              RespostaController::lendo(&LoginUpdate::fromJson));
}

QCoro::Task<LoginUpdate> LoginController::iniciarConexaoCloud(IniciarConexaoCloudModel request) {
  MascaraSegredos::registrar(request.token);
  API api;
  LoginUpdate update = co_await api.post(QStringLiteral("Servidor/IniciarConexaoCloud"), request.toJson(),
                                         RespostaController::lendo(&LoginUpdate::fromJson));
  // A refused registration leaves the connection data that worked before in place.
  if (const auto dados = dadosParaGravar(update)) co_await LocalStoreRoute(_store).setJsonEncrypt(*dados);
  co_return update;
}

std::optional<QString> LoginController::dadosParaGravar(const LoginUpdate& update) {
  // Both conditions are needed: "sucesso" must be exactly true, not false or none, and "objeto"
  // must be present; for example, "sucesso" true with no "objeto" stores nothing.
  if (update.sucesso != true || !update.objeto) return std::nullopt;
  return update.objeto;
}

QCoro::Task<ReturnAPI> LoginController::validarAcessoAvancado(QString senha) {
  MascaraSegredos::registrar(senha);
  try {
    API api;
    // The service takes the password as a bare JSON string.
    nlohmann::ordered_json corpo = senha.toStdString();
    co_return co_await api.post(QStringLiteral("Servidor/ValidaAcessoAvancado"), std::move(corpo),
                                [](ResponseAPI&& resposta) {
                                  // An empty answer is not an error here: it yields a default
                                  // ReturnAPI, unlike the calls that go through
                                  // RespostaController.
                                  if (!resposta.map) return ReturnAPI{};
                                  return ReturnAPI::fromJson(std::move(*resposta.map));
                                });
  } catch (const std::exception& e) {
    // A std::exception from the post or from ReturnAPI::fromJson ends here as a record rather than
    // reaching the caller.
    ReturnAPI falha;
    falha.sucesso = false;
    falha.mensagem = (QStringLiteral("Falha ao validar: ") + textoDoErro(e)).toStdString();
    co_return falha;
  }
}
