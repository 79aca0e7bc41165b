#pragma once

#include <nlohmann/json.hpp>
#include <optional>

// A loosely typed answer: each value as the service sent it, none when missing or null.
struct ReturnAPI {
  std::optional<nlohmann::ordered_json> sucesso;
  std::optional<nlohmann::ordered_json> mensagem;
  std::optional<nlohmann::ordered_json> mensagemFormatada;

  // Takes the answer's values over; callers hand the answer in with std::move.
  static ReturnAPI fromJson(nlohmann::ordered_json json);
};
