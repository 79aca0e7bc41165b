#pragma once

// Steps of a check program: each prints "OK name" or "FALHA name" (with an optional detail) and
// failures are counted; waits run the event loop until a state holds or the bound is reached.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <functional>

namespace verificacao {

inline int& falhas() {
  static int n = 0;
  return n;
}

inline void passo(bool ok, const char* nome, const QString& detalhe = {}) {
  std::printf("%s %s%s%s\n", ok ? "OK" : "FALHA", nome, detalhe.isEmpty() ? "" : ": ",
              detalhe.toLocal8Bit().constData());
  std::fflush(stdout);
  if (!ok) ++falhas();
}

inline bool esperar(const std::function<bool()>& pronto, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace verificacao
