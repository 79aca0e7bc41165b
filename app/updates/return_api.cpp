#include "updates/return_api.h"

#include "models/leitura_json.h"

namespace {
std::optional<nlohmann::ordered_json> qualquer(const nlohmann::ordered_json& json, const char* chave) {
  const auto it = json.find(chave);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return *it;
}
}  // namespace

ReturnAPI ReturnAPI::fromJson(const nlohmann::ordered_json& json) {
  LeituraJson::objeto(json, "resposta");
  return ReturnAPI{qualquer(json, "sucesso"), qualquer(json, "mensagem"), qualquer(json, "mensagemFormatada")};
}
