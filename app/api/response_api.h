#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The normalised answer of the web service: a JSON object, or none when the call failed.
struct ResponseAPI {
  std::optional<nlohmann::ordered_json> map;
  // Without a map: what the call met instead (no connection, a deadline, an HTML page, ...), for
  // the log; the screens say only that the service could not be reached.
  QString motivo{};

  bool vazia() const { return !map.has_value(); }
  QString toString() const;
};
