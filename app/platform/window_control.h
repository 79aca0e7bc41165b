#pragma once

#include <memory>

class QWidget;

// The window operations that the app's own caption needs: the window has no system title bar,
// so minimising and moving it are asked of the platform here.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // Minimises the top-level window of `widget`.
  virtual void minimizar(QWidget* widget) = 0;
  // Asks the window system to move the window with the pointer (the button is held down).
  // False when it cannot, and the caller then moves the window by itself.
  virtual bool iniciarMovimento(QWidget* widget) = 0;

  // The one instance the app uses; tests put a fake in its place.
  static WindowControl& instancia();
  // Replaces the instance (nullptr restores the platform's); returns the previous one.
  static std::unique_ptr<WindowControl> definir(std::unique_ptr<WindowControl> novo);
};
