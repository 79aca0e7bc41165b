/*
 * Reads an access's server credentials from JSON through LeituraJson, the external port as an
 * integer; the password, when present, is registered with MascaraSegredos.
 */
#include "models/credenciais.h"

#include "infra/mascara_segredos.h"

Credenciais Credenciais::fromJson(const LeituraJson::Json& json) {
  const auto& obj = LeituraJson::objeto(json, "Credenciais");
  Credenciais c;
  c.endereco = LeituraJson::texto(obj, "Endereco");
  c.dominio = LeituraJson::texto(obj, "Dominio");
  c.usuario = LeituraJson::texto(obj, "Usuario");
  c.senha = LeituraJson::texto(obj, "Senha");
  c.portaExterna = LeituraJson::inteiro(obj, "PortaExterna");
  if (c.senha) MascaraSegredos::registrar(*c.senha);
  return c;
}
