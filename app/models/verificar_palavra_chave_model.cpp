/*
 * Builds the body carrying an access id and its keyword for checking.
 */
#include "models/verificar_palavra_chave_model.h"

#include "models/json_texto.h"

nlohmann::ordered_json VerificarPalavraChaveModel::toJson() const {
  return {{"IdAcesso", JsonTexto::de(idAcesso)}, {"PalavraChave", JsonTexto::de(palavraChave)}};
}
