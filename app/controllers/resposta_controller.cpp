/*
 * Turns an empty answer or a failed read into ErroApp, carrying the shared texts that callers
 * show.
 */
#include "controllers/resposta_controller.h"

#include "infra/erro_app.h"

namespace RespostaController {

const nlohmann::ordered_json& exigirMapa(const ResponseAPI& resposta) {
  if (!resposta.map) throw ErroApp(kSemResposta);
  return *resposta.map;
}

void falharLeitura() { throw ErroApp(kRespostaInvalida); }

}  // namespace RespostaController
