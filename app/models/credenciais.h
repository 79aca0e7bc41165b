#pragma once

#include <QString>
#include <optional>

#include "models/leitura_json.h"

// The server credentials of one access.
struct Credenciais {
  std::optional<QString> endereco;
  std::optional<QString> dominio;
  std::optional<QString> usuario;
  std::optional<QString> senha;
  std::optional<int> portaExterna;

  // The password is registered as a secret of the session log.
  static Credenciais fromJson(const LeituraJson::Json& json);

  bool operator==(const Credenciais&) const = default;
};
