/*
 * Builds the frame around a screen's content and keeps its sidebar in step with the app-wide
 * state. showEvent attaches to the navigator's state through seguirEstado. Each refresh then
 * passes the page's route name and that state to the sidebar and emits atualizado for the content.
 */
#include "widget/layout/layout_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "widget/layout/sidebar_widget.h"
#include "widget/layout/top_bar_widget.h"
#include "widget/tema.h"

LayoutWidget::LayoutWidget(QWidget* conteudo, const QString& titulo, QWidget* parent)
    : QWidget(parent), _conteudo(conteudo), _titulo(titulo) {
  setObjectName(QStringLiteral("LayoutWidget"));
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 0, 0, 0);
  linha->setSpacing(0);
  _sidebar = new SidebarWidget(this);
  linha->addWidget(_sidebar);

  auto* coluna = new QVBoxLayout;
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(0);
  _topBar = new TopBarWidget(_titulo, this);
  coluna->addWidget(_topBar);
  // A null content is replaced by an empty widget, so the stretch slot and conteudo() always hold
  // a widget.
  if (_conteudo == nullptr) _conteudo = new QWidget;
  _conteudo->setParent(this);
  coluna->addWidget(_conteudo, 1);
  linha->addLayout(coluna, 1);
}

void seguirEstado(QWidget* widget, QPointer<WidgetUpdateRoute>& seguido, std::function<void()> aoMudar) {
  Navigator* n = Navigator::of(widget);
  WidgetUpdateRoute* estado = n != nullptr ? n->estado() : nullptr;
  // Same state as before: returns without reconnecting, so showing a page again never doubles the
  // connection.
  if (estado == seguido) return;
  // Drops only the connections from the old state to this widget.
  if (seguido) QObject::disconnect(seguido, nullptr, widget, nullptr);
  seguido = estado;
  if (seguido) QObject::connect(seguido, &WidgetUpdateRoute::changed, widget, [widget, aoMudar = std::move(aoMudar)] {
      // Notifications are skipped while hidden; the caller catches up by refreshing when shown.
      if (widget->isVisible()) aoMudar();
    });
}

void LayoutWidget::refresh() {
  _sidebar->atualizar(NavigationRoute::nomeDaRota(this), _estado);
  Q_EMIT atualizado();
}

void LayoutWidget::showEvent(QShowEvent* event) {
  // The page learns its route name and navigator only once it is on the stack.
  seguirEstado(this, _estado, [this] { refresh(); });
  // Refreshes even when the state is already followed, since notifications were skipped while the
  // page was hidden.
  refresh();
  QWidget::showEvent(event);
}

void LayoutWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Tema::superficie());
}
