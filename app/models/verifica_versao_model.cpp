#include "models/verifica_versao_model.h"

#include "models/json_texto.h"
#include "models/nome_controle_versao.h"

nlohmann::ordered_json VerificaVersaoModel::toJson() const {
  // The service reads this request's validator under a lower-case key.
  return {{"NumeroVersao", JsonTexto::de(numeroVersao)},
          {"Homologacao", NomeControleVersao::kHomologacao},
          {"NomeControleVersao", NomeControleVersao::kNome},
          {"validador", JsonTexto::de(validador)}};
}
