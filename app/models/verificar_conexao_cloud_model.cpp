/*
 * Builds the body that re-validates an access already registered here: token, validator, version,
 * fixed version-control values and the previous access ids in order.
 */
#include "models/verificar_conexao_cloud_model.h"

#include "models/json_texto.h"
#include "models/nome_controle_versao.h"

nlohmann::ordered_json VerificarConexaoCloudModel::toJson() const {
  return {{"Token", JsonTexto::de(token)},
          {"Validador", JsonTexto::de(validador)},
          {"NumeroVersao", JsonTexto::de(numeroVersao)},
          {"Homologacao", NomeControleVersao::kHomologacao},
          {"AcessosAnteriores", JsonTexto::lista(acessosAnteriores)},
          {"NomeControleVersao", NomeControleVersao::kNome}};
}
