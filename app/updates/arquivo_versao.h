#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A newer version of the app offered by the service.
struct ArquivoVersao {
  std::optional<QString> numeroVersao;
  std::optional<QString> urlDownload;

  static ArquivoVersao fromJson(const nlohmann::ordered_json& json);
};
