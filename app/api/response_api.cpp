/*
 * Log text of an answer: its map as compact JSON with invalid UTF-8 replaced, or "null" when
 * empty.
 */
#include "api/response_api.h"

QString ResponseAPI::toString() const {
  const std::string texto =
      map ? map->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) : std::string("null");
  return QStringLiteral("RESPOSTA DA API => ") + QString::fromStdString(texto);
}
