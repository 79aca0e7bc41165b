#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "infra/settings.h"

// Question whether this version of the app is still active.
struct VerificaVersaoAtivaModel {
  QString numeroVersao = Settings::version();

  nlohmann::ordered_json toJson() const;
};
