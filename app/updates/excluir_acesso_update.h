#pragma once

#include <nlohmann/json.hpp>
#include <optional>

// Answer of the two keyword calls made before an access is removed.
struct ExcluirAcessoUpdate {
  std::optional<bool> sucesso;

  static ExcluirAcessoUpdate fromJson(const nlohmann::ordered_json& json);
};
