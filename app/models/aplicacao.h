#pragma once

#include <QString>
#include <optional>

#include "models/leitura_json.h"

// One remote application of an access. Its "Id" is a whole number (an access's is a text).
struct Aplicacao {
  std::optional<int> id;
  std::optional<QString> nome;
  // Base64 text of the SVG picture on the application's card.
  std::optional<QString> icone;
  // Remote Desktop: the whole connection file; Quorix client: its leading arguments.
  std::optional<QString> conexao;

  static Aplicacao fromJson(const LeituraJson::Json& json);

  bool operator==(const Aplicacao&) const = default;
};
