/*
 * Reads one remote application from its JSON object through LeituraJson, its id as an integer, the
 * rest as texts.
 */
#include "models/aplicacao.h"

Aplicacao Aplicacao::fromJson(const LeituraJson::Json& json) {
  const auto& obj = LeituraJson::objeto(json, "Aplicacoes");
  Aplicacao a;
  a.id = LeituraJson::inteiro(obj, "Id");
  a.nome = LeituraJson::texto(obj, "Nome");
  a.icone = LeituraJson::texto(obj, "Icone");
  a.conexao = LeituraJson::texto(obj, "Conexao");
  return a;
}
