#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// Check of an access's keyword before the access is removed.
struct VerificarPalavraChaveModel {
  QString idAcesso;
  QString palavraChave;

  nlohmann::ordered_json toJson() const;
};
