/*
 * Builds an access's display name from its optional user and trade names, coping with a missing
 * access or missing names.
 */
#include "routes/access_route.h"

namespace AccessRoute {

QString montaNomeAcesso(const Acesso* acesso) {
  const QString fantasia = acesso != nullptr ? acesso->fantasia.value_or(QString()) : QString();
  if (fantasia.isEmpty()) return QString();
  const QString usuario = acesso->nomeUsuario.value_or(QString());
  if (!usuario.isEmpty()) return usuario + QStringLiteral(" - ") + fantasia;
  return fantasia;
}

}  // namespace AccessRoute
