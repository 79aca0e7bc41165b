#pragma once

// Helpers shared by the GUI tests of the access app: bounded waits on the event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariant>
#include <functional>

#include <qcoro/qcorotask.h>

#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/cloud_norvale.h"

namespace teste_ui {

// Runs the event loop until `pronto` holds or `ms` pass; true when it held.
inline bool esperarAte(const std::function<bool()>& pronto, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets queued work (deleteLater, queued completions) run.
inline void drenar() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Awaits a route's result from a coroutine, as callers do; fills `saida` when it resumes.
struct Espera {
  bool terminou = false;
  QVariant valor;
};
inline QCoro::Task<void> aguardarRota(ResultadoRota r, std::shared_ptr<Espera> saida) {
  saida->valor = co_await r;
  saida->terminou = true;
}
inline std::shared_ptr<Espera> acompanhar(ResultadoRota r) {
  auto e = std::make_shared<Espera>();
  auto t = aguardarRota(std::move(r), e);
  (void)t;
  return e;
}

// The app's root view at its working size, shown, with its navigator and a fresh state.
struct Raiz {
  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
  void abrir() {
    raiz = std::make_unique<CloudNorvale>(new WidgetUpdateRoute);
    raiz->resize(1000, 750);
    raiz->show();
    nav = raiz->navigator();
  }
  void fechar() {
    raiz.reset();
    nav = nullptr;
    drenar();
  }
};

}  // namespace teste_ui
