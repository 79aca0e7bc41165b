#pragma once

#include <nlohmann/json.hpp>
#include <optional>

// A loosely typed answer: each value as the service sent it, none when missing or null.
struct ReturnAPI {
  std::optional<nlohmann::ordered_json> sucesso;
  std::optional<nlohmann::ordered_json> mensagem;
  std::optional<nlohmann::ordered_json> mensagemFormatada;

  static ReturnAPI fromJson(const nlohmann::ordered_json& json);
};
