#pragma once

#include <QString>
#include <optional>

#include "models/acesso.h"

namespace AccessRoute {

// The display name of an access: "NomeUsuario - Fantasia", or "Fantasia" alone when there is
// no user name; the empty text when the trade name is empty or there is no access.
QString montaNomeAcesso(const Acesso* acesso);
inline QString montaNomeAcesso(const std::optional<Acesso>& acesso) {
  return montaNomeAcesso(acesso ? &*acesso : nullptr);
}
inline QString montaNomeAcesso(const Acesso& acesso) { return montaNomeAcesso(&acesso); }

}  // namespace AccessRoute
