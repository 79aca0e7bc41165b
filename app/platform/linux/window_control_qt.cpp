// Backend over Qt's window handle: startSystemMove lets the window manager drag the window
// (X11 _NET_WM_MOVERESIZE); without a window manager it returns false.
#include <QWidget>
#include <QWindow>

#include "platform/window_control.h"

namespace {

class WindowControlQt final : public WindowControl {
 public:
  void minimizar(QWidget* widget) override {
    if (widget == nullptr) return;
    widget->window()->showMinimized();
  }
  bool iniciarMovimento(QWidget* widget) override {
    if (widget == nullptr) return false;
    QWindow* janela = widget->window()->windowHandle();
    return janela != nullptr && janela->startSystemMove();
  }
};

std::unique_ptr<WindowControl>& atual() {
  static std::unique_ptr<WindowControl> instancia = std::make_unique<WindowControlQt>();
  return instancia;
}

}  // namespace

WindowControl& WindowControl::instancia() { return *atual(); }

std::unique_ptr<WindowControl> WindowControl::definir(std::unique_ptr<WindowControl> novo) {
  if (!novo) novo = std::make_unique<WindowControlQt>();
  std::swap(atual(), novo);
  return novo;
}
