/*
 * Builds the JSON body that registers a new access on this device, adding the fixed
 * version-control values and the previous access ids in the order given.
 */
#include "models/iniciar_conexao_cloud_model.h"

#include "models/json_texto.h"
#include "models/nome_controle_versao.h"

// ordered_json keeps these keys in the order written here when the body is serialized.
nlohmann::ordered_json IniciarConexaoCloudModel::toJson() const {
  return {{"Documento", JsonTexto::de(documento)},
          {"Token", JsonTexto::de(token)},
          {"NomeUsuario", JsonTexto::de(nomeUsuario)},
          {"Validador", JsonTexto::de(validador)},
          {"NumeroVersao", JsonTexto::de(numeroVersao)},
          {"Homologacao", NomeControleVersao::kHomologacao},
          {"AcessosAnteriores", JsonTexto::lista(acessosAnteriores)},
          {"NomeControleVersao", NomeControleVersao::kNome}};
}
