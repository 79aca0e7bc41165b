/*
 * Builds the body that asks whether an access's removal needs its keyword.
 */
#include "models/verifica_necessidade_palavra_chave_model.h"

#include "models/json_texto.h"

nlohmann::ordered_json VerificaNecessidadePalavraChaveModel::toJson() const {
  return {{"IdAcesso", JsonTexto::de(idAcesso)}};
}
