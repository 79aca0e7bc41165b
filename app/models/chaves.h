#pragma once

#include <QString>
#include <optional>

#include "models/leitura_json.h"

// The keys of one access: its token, sent back when the access is re-validated.
struct Chaves {
  std::optional<QString> token;

  // Read inside `Acesso::fromJson`. The token is registered as a secret of the session log.
  static Chaves fromJson(const LeituraJson::Json& json);

  bool operator==(const Chaves&) const = default;
};
