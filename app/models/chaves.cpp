/*
 * Reads an access's token and, when present, registers it as a secret with MascaraSegredos.
 */
#include "models/chaves.h"

#include "infra/mascara_segredos.h"

Chaves Chaves::fromJson(const LeituraJson::Json& json) {
  const auto& obj = LeituraJson::objeto(json, "Chaves");
  Chaves c;
  c.token = LeituraJson::texto(obj, "Token");
  if (c.token) MascaraSegredos::registrar(*c.token);
  return c;
}
