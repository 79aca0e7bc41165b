#pragma once

#include <QWidget>

// The app's one top-level window: frameless (the screens draw their own caption) and opaque,
// since translucency under X11 needs a compositor.
class JanelaPrincipal : public QWidget {
  Q_OBJECT
 public:
  explicit JanelaPrincipal(QWidget* parent = nullptr);

  static constexpr const char* kTitulo = "Cloud NORVALE";

  // Start-up window preparation: leaves full screen / maximised / minimised, hides the title bar,
  // fixes the size to 650 x 650 (less on a smaller screen), centres it inside the screen's free
  // part, sets the title, shows and focuses.
  void preparar();
  // Puts the root view into the window.
  void definirConteudo(QWidget* conteudo);
  void centralizar();
};
