#pragma once

#include <QPointer>
#include <QString>

class Navigator;
class QWidget;

// Reaches the app's navigator from outside any screen (services, late completions).
class NavigationRoute {
 public:
  // The global key of the app's navigator: created on first use, given to the navigator at
  // start-up. It never dangles: it empties when the navigator goes.
  class NavigatorKey {
   public:
    Navigator* currentState() const { return _navegador.data(); }
    void atribuir(Navigator* navegador) { _navegador = navegador; }

   private:
    QPointer<Navigator> _navegador;
  };

  static NavigatorKey& navigatorKey();

  // The navigator's context for opening routes and dialogs, or nullptr while there is no
  // navigator. It is the navigator itself, never a page that may be removed meanwhile.
  static QWidget* context();

  // The route name of the page that holds `widget` (not the top of the stack); empty for a
  // page without a name and for a widget outside any navigator.
  static QString nomeDaRota(const QWidget* widget);
};
