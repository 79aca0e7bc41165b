/*
 * Builds the body that asks whether this app version is still active, with the fixed
 * version-control values.
 */
#include "models/verifica_versao_ativa_model.h"

#include "models/json_texto.h"
#include "models/nome_controle_versao.h"

nlohmann::ordered_json VerificaVersaoAtivaModel::toJson() const {
  return {{"NumeroVersao", JsonTexto::de(numeroVersao)},
          {"Homologacao", NomeControleVersao::kHomologacao},
          {"NomeControleVersao", NomeControleVersao::kNome}};
}
