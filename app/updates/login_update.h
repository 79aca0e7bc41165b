#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Answer of the registration and re-validation calls.
struct LoginUpdate {
  std::optional<bool> sucesso;
  std::optional<QString> objeto;  // the device's encrypted connection data (Base64)

  static LoginUpdate fromJson(const nlohmann::ordered_json& json);
};
