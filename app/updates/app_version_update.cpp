/*
 * Reads the version-check answer: sucesso as a boolean, mensagem type-checked but dropped, and
 * objeto handed to ArquivoVersao only when present and not null.
 */
#include "updates/app_version_update.h"

#include "models/leitura_json.h"

AppVersionUpdate AppVersionUpdate::fromJson(const nlohmann::ordered_json& json) {
  LeituraJson::objeto(json, "resposta");
  AppVersionUpdate r;
  r.sucesso = LeituraJson::booleano(json, "sucesso");
  LeituraJson::texto(json, "mensagem");  // type checked only
  const auto it = json.find("objeto");
  if (it != json.end() && !it->is_null()) r.objeto = ArquivoVersao::fromJson(LeituraJson::objeto(*it, "objeto"));
  return r;
}
