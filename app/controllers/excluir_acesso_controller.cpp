/*
 * Sends the two keyword checks to the service and gives back the answer's "sucesso". Each builds
 * its own client, posts the request's JSON and reads the answer with ExcluirAcessoUpdate::fromJson
 * through RespostaController::lendo. An empty answer, or one whose keys have the wrong types,
 * therefore throws ErroApp instead of returning a value.
 */
#include "controllers/excluir_acesso_controller.h"

#include "api/api.h"
#include "controllers/resposta_controller.h"
#include "infra/mascara_segredos.h"
#include "updates/excluir_acesso_update.h"

QCoro::Task<std::optional<bool>> ExcluirAcessoController::verificaNecessidadePalavraChave(
    VerificaNecessidadePalavraChaveModel request) {
  API api;
  const ExcluirAcessoUpdate update = co_await api.post(QStringLiteral("Servidor/VerificaNecessidadePalavraChave"), request.toJson(),
                                                       RespostaController::lendo(&ExcluirAcessoUpdate::fromJson));
  co_return update.sucesso;
}

QCoro::Task<std::optional<bool>> ExcluirAcessoController::verificarPalavraChave(VerificarPalavraChaveModel request) {
  MascaraSegredos::registrar(request.palavraChave);
  API api;
  const ExcluirAcessoUpdate update = co_await api.post(QStringLiteral("Servidor/VerificarPalavraChave"), request.toJson(),
                                                       RespostaController::lendo(&ExcluirAcessoUpdate::fromJson));
  co_return update.sucesso;
}
