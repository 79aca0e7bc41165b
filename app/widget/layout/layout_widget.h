#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class SidebarWidget;
class TopBarWidget;
class WidgetUpdateRoute;

// Follows the app-wide state of the navigator that holds `widget` (call it when `widget` shows):
// `seguido` becomes that state, and `aoMudar` runs on each of its notifications while `widget`
// is visible; a page covered by another catches up when it shows again.
void seguirEstado(QWidget* widget, QPointer<WidgetUpdateRoute>& seguido, std::function<void()> aoMudar);

// The frame of the app's screens: the sidebar on the left; on the right the top bar with the
// title over the screen's content. It follows the app-wide state in place: on each
// notification it updates the sidebar, never rebuilding its children.
class LayoutWidget : public QWidget {
  Q_OBJECT
 public:
  LayoutWidget(QWidget* conteudo, const QString& titulo, QWidget* parent = nullptr);

  QWidget* conteudo() const { return _conteudo; }
  const QString& titulo() const { return _titulo; }
  SidebarWidget* sidebar() const { return _sidebar; }
  TopBarWidget* topBar() const { return _topBar; }

  // Updates the frame for the state and the route of the page that holds it.
  void refresh();

 Q_SIGNALS:
  // After each refresh: on every notification of the state while shown, and when shown again.
  // Contents that follow the state update on it.
  void atualizado();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:

  QWidget* _conteudo;
  QString _titulo;
  SidebarWidget* _sidebar;
  TopBarWidget* _topBar;
  QPointer<WidgetUpdateRoute> _estado;
};
