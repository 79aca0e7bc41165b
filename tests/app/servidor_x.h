// An X server of the test's own for tests that drive the real program: pictures and the pointer
// through XTEST, and the program's top-level windows (SondaJanela, on nome(), pings them).
// Include it after the Qt headers: Xlib's macros would break them.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <functional>
#include <optional>

#include "xvfb_proprio.h"

#include "xlib_teste.h"

namespace teste_x {

// Waits, at most `ms`, until `pronto` holds; keeps the test's own event loop turning.
inline bool esperar(const std::function<bool()>& pronto, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(50);
  }
  return true;
}

// The screen of the tests' X servers: 1366 x 768, a small laptop's, unless CN_TESTE_TELA names
// another ("1024x600"), to run the same tests on a smaller screen.
inline QSize telaDeTeste() {
  const QStringList partes = qEnvironmentVariable("CN_TESTE_TELA").split(QLatin1Char('x'));
  bool l = false, a = false;
  const QSize tela = partes.size() == 2 ? QSize(partes.at(0).toInt(&l), partes.at(1).toInt(&a)) : QSize();
  return l && a && !tela.isEmpty() ? tela : QSize(1366, 768);
}
// The app's working window on that screen: 1000 wide, its height less 50, at most 750.
inline QSize janelaDeTrabalho() { return {1000, std::min(750, telaDeTeste().height() - 50)}; }

class ServidorX {
 public:
  ServidorX()
      : _xvfb(QStringLiteral("%1x%2x24").arg(telaDeTeste().width()).arg(telaDeTeste().height())) {
    if (!_xvfb.display().isEmpty()) _d = XOpenDisplay(_xvfb.display().toLatin1().constData());
  }
  ~ServidorX() {
    if (_d != nullptr) XCloseDisplay(_d);
  }
  ServidorX(const ServidorX&) = delete;
  ServidorX& operator=(const ServidorX&) = delete;

  bool pronto() const { return _d != nullptr; }
  const QString& nome() const { return _xvfb.display(); }

  QImage captura(const QRect& r) {
    XImage* x = XGetImage(_d, DefaultRootWindow(_d), r.x(), r.y(), r.width(), r.height(), AllPlanes, ZPixmap);
    if (x == nullptr) return {};
    QImage img(r.size(), QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y) {
      for (int xx = 0; xx < r.width(); ++xx) img.setPixel(xx, y, 0xFF000000u | (XGetPixel(x, xx, y) & 0xFFFFFFu));
    }
    XDestroyImage(x);
    return img;
  }
  QColor cor(QPoint p) { return captura(QRect(p, QSize(1, 1))).pixelColor(0, 0); }
  void mover(QPoint p) { moverPonteiro(_d, p.x(), p.y()); }
  void botao(unsigned int b) { apertarBotao(_d, b); }

  // The one mapped top-level window of `tamanho` and its top-left corner, when there is one.
  struct Janela {
    Window id;
    QPoint origem;
  };
  std::optional<Janela> janelaDe(QSize tamanho) {
    Window raiz = 0, pai = 0;
    Window* filhos = nullptr;
    unsigned int n = 0;
    if (XQueryTree(_d, DefaultRootWindow(_d), &raiz, &pai, &filhos, &n) == 0) return std::nullopt;
    std::optional<Janela> r;
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(_d, filhos[i], &a) == 0 || a.map_state != IsViewable) continue;
      if (a.width == tamanho.width() && a.height == tamanho.height()) r = Janela{filhos[i], QPoint(a.x, a.y)};
    }
    if (filhos != nullptr) XFree(filhos);
    return r;
  }
  std::optional<QPoint> janela(QSize tamanho) {
    const auto j = janelaDe(tamanho);
    return j ? std::optional<QPoint>(j->origem) : std::nullopt;
  }

 private:
  XvfbProprio _xvfb;
  Display* _d = nullptr;
};

}  // namespace teste_x
