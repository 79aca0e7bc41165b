#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// One remote-support connector published by the service, per support analyst.
struct AcessoRemoto {
  std::optional<QString> usuario;
  std::optional<QString> linkArquivo;

  static AcessoRemoto fromJson(const nlohmann::ordered_json& json);
};
