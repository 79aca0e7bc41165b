#pragma once

#include <QWidget>

class Navigator;
class WidgetUpdateRoute;

// The root view: hosts the window and tray listeners and the app's navigator, and owns the one
// app-wide state object for as long as the view tree lives.
class CloudNorvale : public QWidget {
  Q_OBJECT
 public:
  // `primeiraTela` is the navigator's home; none gives an empty page (tests that open their own
  // routes). The app gives it the start-up screen.
  explicit CloudNorvale(WidgetUpdateRoute* estado, QWidget* primeiraTela = nullptr, QWidget* parent = nullptr);

  WidgetUpdateRoute* estado() const { return _estado; }
  Navigator* navigator() const { return _navigator; }
  static constexpr const char* kTituloNavegador = "Cloud Norvale";

 private:
  WidgetUpdateRoute* _estado;
  Navigator* _navigator;
};
