#include "updates/login_update.h"

#include "infra/mascara_segredos.h"
#include "models/leitura_json.h"

LoginUpdate LoginUpdate::fromJson(const nlohmann::ordered_json& json) {
  LeituraJson::objeto(json, "resposta");
  LoginUpdate r;
  r.sucesso = LeituraJson::booleano(json, "sucesso");
  LeituraJson::texto(json, "mensagem");  // type checked; the app never shows it
  r.objeto = LeituraJson::texto(json, "objeto");
  // It opens with this device's validator: kept out of the session log like any secret. Only the
  // latest is kept: each is megabytes, and an update brings a fresh one for every access.
  if (r.objeto) MascaraSegredos::registrarNoLugar("LoginUpdate.objeto", *r.objeto);
  return r;
}
