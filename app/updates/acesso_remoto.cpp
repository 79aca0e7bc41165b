/*
 * Reads one connector from a JSON object, keeping usuario and linkArquivo; id is only checked for
 * its type and is not kept.
 */
#include "updates/acesso_remoto.h"

#include "models/leitura_json.h"

AcessoRemoto AcessoRemoto::fromJson(const nlohmann::ordered_json& json) {
  LeituraJson::objeto(json, "objeto[]");
  AcessoRemoto r;
  LeituraJson::inteiro(json, "id");  // type checked only
  r.usuario = LeituraJson::texto(json, "usuario");
  r.linkArquivo = LeituraJson::texto(json, "linkArquivo");
  return r;
}
