/*
 * Holds one process-wide navigator key and finds a widget's route name by walking up its parents.
 */
#include "routes/navigation_route.h"

#include "routes/navigator.h"

NavigationRoute::NavigatorKey& NavigationRoute::navigatorKey() {
  static NavigatorKey chave;
  return chave;
}

QWidget* NavigationRoute::context() { return navigatorKey().currentState(); }

QString NavigationRoute::nomeDaRota(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant nome = w->property(Navigator::kPropriedadeRota);
    if (nome.isValid()) return nome.toString();
    // The walk stops at the first navigator, so the route of an enclosing navigator is never
    // reported; no match gives an empty string.
    if (qobject_cast<const Navigator*>(w) != nullptr) break;
  }
  return {};
}
