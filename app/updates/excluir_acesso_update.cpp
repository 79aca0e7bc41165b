/*
 * Keeps only sucesso, read from the answer after it is checked as an object; every other field is
 * ignored.
 */
#include "updates/excluir_acesso_update.h"

#include "models/leitura_json.h"

ExcluirAcessoUpdate ExcluirAcessoUpdate::fromJson(const nlohmann::ordered_json& json) {
  return ExcluirAcessoUpdate{LeituraJson::booleano(LeituraJson::objeto(json, "resposta"), "sucesso")};
}
