#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The normalised answer of the web service: a JSON object, or none when the call failed.
struct ResponseAPI {
  std::optional<nlohmann::ordered_json> map;

  bool vazia() const { return !map.has_value(); }
  QString toString() const;
};
