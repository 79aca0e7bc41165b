#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// Question whether removing an access needs its keyword.
struct VerificaNecessidadePalavraChaveModel {
  QString idAcesso;

  nlohmann::ordered_json toJson() const;
};
