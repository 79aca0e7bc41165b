#pragma once

#include <QPointer>
#include <QWidget>

class WidgetUpdateRoute;

// Wraps the app's navigator and takes the close requests of the window it sits in: it turns
// the window's prevent-close setting on and, while it is on, decides each request itself
// (onWindowClose) instead of letting the window close.
class WindowListenerWidget : public QWidget {
  Q_OBJECT
 public:
  WindowListenerWidget(QWidget* filho, WidgetUpdateRoute* estado, QWidget* parent = nullptr);
  ~WindowListenerWidget() override;

  // A close request: while a diagnostics run is not finished the closing screen opens, which
  // asks what to do with it, and the window stays (true); otherwise the window closes and the
  // app ends (false).
  bool onWindowClose();

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  bool event(QEvent* evento) override;

 private:
  void _registrar();

  QPointer<WidgetUpdateRoute> _estado;
  QPointer<QWidget> _janela;
};

// Wraps the app's navigator and, while it exists, answers the tray menu: "Abrir" shows the
// window, "Sair" asks to end the app.
class SystemTrayListenerWidget : public QWidget {
  Q_OBJECT
 public:
  explicit SystemTrayListenerWidget(QWidget* filho, QWidget* parent = nullptr);

  static void onTrayMenuItemClick(const QString& chave);
};
