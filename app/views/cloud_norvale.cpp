#include "views/cloud_norvale.h"

#include <QVBoxLayout>

#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "widget/tema.h"

CloudNorvale::CloudNorvale(WidgetUpdateRoute* estado, QWidget* parent) : QWidget(parent), _estado(estado) {
  // The provider owns the state: it goes with the view tree.
  _estado->setParent(this);
  setObjectName(QStringLiteral("CloudNorvale"));
  setWindowTitle(QString::fromLatin1(kTituloNavegador));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Tema::superficie());
  setPalette(p);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The app's navigator; its key lets services reach it from outside any screen.
  _navigator = new Navigator(_estado, this);
  NavigationRoute::navigatorKey().atribuir(_navigator);
  layout->addWidget(_navigator);
  // First screen: an empty page on the surface colour until the start-up screen takes its place.
  auto* inicial = new QWidget;
  inicial->setObjectName(QStringLiteral("paginaInicial"));
  _navigator->push(inicial);
}
