#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <optional>

#include "models/acesso.h"
#include "models/leitura_json.h"

// The decrypted connection data of this device: its time stamp and the user's accesses.
// Rebuilt on every read of the store; whoever reads it owns it.
struct ConexaoCloudUpdate {
  // "Validade": none when missing or null; the rules that need it fail then.
  std::optional<QDateTime> validade;
  // "Acessos" in array order: none when missing or null.
  std::optional<QList<Acesso>> acessos;

  // Throws ErroApp when the value is not an object or any field has the wrong type.
  static ConexaoCloudUpdate fromJson(const LeituraJson::Json& json);
  // The same from JSON text (UTF-8); text that is not JSON, or is past the bounds of an answer
  // (JsonLimitado), fails too.
  static ConexaoCloudUpdate fromJsonText(const QByteArray& texto);

  bool operator==(const ConexaoCloudUpdate&) const = default;
};
