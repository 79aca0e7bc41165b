/*
 * Holds the remote-support list; the success flag is checked while reading but is not kept.
 */
#pragma once

#include <QList>
#include <nlohmann/json.hpp>
#include <optional>

#include "updates/acesso_remoto.h"

// Answer of the remote-support list.
struct PublicUpdate {
  std::optional<QList<AcessoRemoto>> objeto;

  static PublicUpdate fromJson(const nlohmann::ordered_json& json);
};
