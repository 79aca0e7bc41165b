/*
 * Runs the two version checks. verificaVersaoCloud posts the device validator; when the answer
 * carries a version file with "sucesso" true, it awaits the injected update procedure.
 * verificaVersaoAtivaCloud reduces the answer's "sucesso" to text with textoDoSucesso and stores
 * it under the locked-version key. It then reads that key back and decides from the stored text,
 * so the online and offline paths end in the same check.
 */
#include "controllers/versao_app_controller.h"

#include "api/api.h"
#include "controllers/resposta_controller.h"
#include "infra/erro_app.h"
#include "models/verifica_versao_ativa_model.h"
#include "models/verifica_versao_model.h"
#include "routes/device_authenticator.h"
#include "updates/app_version_update.h"

namespace {

const QString kVerdadeiro = QStringLiteral("true");
const QString kFalso = QStringLiteral("false");
const QString kNulo = QStringLiteral("null");

}  // namespace

QString VersaoAppController::textoDoSucesso(const nlohmann::ordered_json& mapa) {
  const auto it = mapa.find("sucesso");
  // A missing key and JSON null both give "null", which is stored and then fails the final check.
  if (it == mapa.end() || it->is_null()) return kNulo;
  if (it->is_boolean()) return it->get<bool>() ? kVerdadeiro : kFalso;
  // A text is kept as it stands, any other value as its JSON text; reading it back decides.
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // For example, 1 gives "1" and {"a":2} gives {"a":2}; neither reads back as "true" or "false",
  // so both throw after being stored.
  return QString::fromStdString(it->dump());
}

VersaoAppController::VersaoAppController(ProcedimentoAtualizacao atualizar, SecureStore& store)
    : _atualizar(std::move(atualizar)), _store(store) {}

QCoro::Task<void> VersaoAppController::verificaVersaoCloud() {
  DeviceAuthenticator autenticador(_store);
  VerificaVersaoModel request;
  request.validador = co_await autenticador.getValidation();
  API api;
  const AppVersionUpdate update = co_await api.post(QStringLiteral("Servidor/VerificaVersaoCloud"), request.toJson(),
                                                    RespostaController::lendo(&AppVersionUpdate::fromJson));
  // No version file means there is nothing to update, whatever "sucesso" says.
  if (!update.objeto) co_return;
  // A file offered without "sucesso" counts as a malformed answer.
  if (!update.sucesso) throw ErroApp(RespostaController::kRespostaInvalida);
  if (*update.sucesso) co_await _atualizar(*update.objeto);
}

QCoro::Task<bool> VersaoAppController::verificaVersaoAtivaCloud() {
  const QString chave = QString::fromUtf8(SecureStore::kLockedVersion);
  const VerificaVersaoAtivaModel request;
  API api;
  const std::optional<QString> online =
      co_await api.post(QStringLiteral("Servidor/VerificaVersaoAtivaCloud"), request.toJson(),
                        [](ResponseAPI&& resposta) -> std::optional<QString> {
                          if (!resposta.map) return std::nullopt;
                          return textoDoSucesso(*resposta.map);
                        });

  QString texto;
  if (online) {
    texto = *online;
  } else {
    // Offline, the last stored verdict stands in for the service's answer.
    const std::optional<QString> guardado = co_await _store.read(chave);
    if (!guardado) throw ErroApp(RespostaController::kSemResposta);
    // Offline an unreadable kept value does not lock the app.
    texto = *guardado == kFalso ? kFalso : kVerdadeiro;
  }

  // The value is written and read back, so the stored text, not the in-memory one, decides the
  // result.
  co_await _store.write(chave, texto);
  const std::optional<QString> lido = co_await _store.read(chave);
  if (lido == kVerdadeiro) co_return true;
  if (lido == kFalso) co_return false;
  throw ErroApp(RespostaController::kRespostaInvalida);
}
