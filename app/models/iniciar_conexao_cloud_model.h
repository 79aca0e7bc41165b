#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "infra/settings.h"

// Registration of a new access on this device.
struct IniciarConexaoCloudModel {
  QString documento;
  QString token;
  QString nomeUsuario;
  QString validador;
  QString numeroVersao = Settings::version();
  QStringList acessosAnteriores;  // "Id" of each access shown, in order

  nlohmann::ordered_json toJson() const;
};
