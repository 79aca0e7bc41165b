#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "infra/settings.h"

// Re-validation of an access already registered on this device.
struct VerificarConexaoCloudModel {
  QString token;
  QString validador;
  QString numeroVersao = Settings::version();
  QStringList acessosAnteriores;  // "Id" of each access shown, in order

  nlohmann::ordered_json toJson() const;
};
