#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "routes/navigator.h"

class QWidget;

// The app's route table: each named route builds its screen.
class WidgetRoute {
 public:
  // The page of `settings.name`; a name that is not in the table (compared exactly, case
  // included) opens the accesses screen. Throws ErroApp when an argument has the wrong type.
  static QWidget* generateRoute(const RouteSettings& settings);

  // The route names of the table, in the order they are matched.
  static const QStringList& nomes();

  // Arguments of "/diagnostico/finalizado": a missing value takes its default; a value of
  // another type throws ErroApp.
  struct ArgumentosFinalizado {
    QString title;
    QString text;
    bool error = false;
  };
  static ArgumentosFinalizado argumentosFinalizado(const QVariantMap& argumentos);

  // The chosen access of "/diagnostico" ("acesso"), or a null QVariant when there is none.
  static QVariant argumentoAcesso(const QVariantMap& argumentos);
};
