/*
 * Reads the remote-support list: sucesso is only type-checked, and objeto becomes a list through
 * AcessoRemoto::fromJson.
 */
#include "updates/public_update.h"

#include "models/leitura_json.h"

PublicUpdate PublicUpdate::fromJson(const nlohmann::ordered_json& json) {
  LeituraJson::objeto(json, "resposta");
  PublicUpdate r;
  LeituraJson::booleano(json, "sucesso");  // type checked only
  r.objeto = LeituraJson::listaDeObjetos<AcessoRemoto>(json, "objeto", &AcessoRemoto::fromJson);
  return r;
}
