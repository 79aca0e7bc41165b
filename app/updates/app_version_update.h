/*
 * Holds the version-check answer: the success flag and, when the service offers one, the newer
 * version.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "updates/arquivo_versao.h"

// Answer of the version check.
struct AppVersionUpdate {
  std::optional<bool> sucesso;
  std::optional<ArquivoVersao> objeto;

  static AppVersionUpdate fromJson(const nlohmann::ordered_json& json);
};
