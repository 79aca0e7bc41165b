#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "infra/settings.h"

// Question whether a newer version of the app exists for this device.
struct VerificaVersaoModel {
  QString numeroVersao = Settings::version();
  QString validador;

  nlohmann::ordered_json toJson() const;
};
