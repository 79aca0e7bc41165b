#include "updates/return_api.h"

#include "models/leitura_json.h"

namespace {
// Moved out, never copied: a value the service sent may be large, and copying is recursive.
std::optional<nlohmann::ordered_json> tirar(nlohmann::ordered_json& json, const char* chave) {
  const auto it = json.find(chave);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return std::move(*it);
}
}  // namespace

ReturnAPI ReturnAPI::fromJson(nlohmann::ordered_json json) {
  LeituraJson::objeto(json, "resposta");
  ReturnAPI r;
  r.sucesso = tirar(json, "sucesso");
  r.mensagem = tirar(json, "mensagem");
  r.mensagemFormatada = tirar(json, "mensagemFormatada");
  return r;
}
