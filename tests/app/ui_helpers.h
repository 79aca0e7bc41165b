#pragma once

// Helpers shared by the GUI tests of the access app: bounded waits on the event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariant>
#include <functional>

#include <qcoro/qcorotask.h>

#include "aguardar.h"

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

// A state loaded with `acessos` (the stored data left alone); `dados` changes what the next
// reload (getAcess) gives. The first access is selected when there is one.
inline WidgetUpdateRoute* estadoCom(QList<Acesso> acessos, std::shared_ptr<ConexaoCloudUpdate>* dados = nullptr) {
  auto d = std::make_shared<ConexaoCloudUpdate>();
  d->acessos = acessos;
  d->validade = QDateTime::currentDateTime();
  WidgetUpdateRoute::Servicos s;
  s.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
  s.getConexaoCloud = [d]() -> QCoro::Task<ConexaoCloudUpdate> { co_return ConexaoCloudUpdate(*d); };
  auto* estado = new WidgetUpdateRoute(s);
  aguardar(estado->getAcess());
  estado->selectAcess(acessos.isEmpty() ? std::nullopt : std::optional<Acesso>(acessos.first()));
  if (dados != nullptr) *dados = d;
  return estado;
}

// An access of user `usuario` at "Empresa <id>".
inline Acesso acessoDe(const QString& id, const QString& usuario) {
  Acesso a;
  a.id = id;
  a.nomeUsuario = usuario;
  a.fantasia = QStringLiteral("Empresa ") + id;
  return a;
}

// One access, enough for the accesses screen to stay.
inline Acesso umAcesso() {
  Acesso a;
  a.id = QStringLiteral("1");
  a.nomeUsuario = QStringLiteral("ana");
  a.fantasia = QStringLiteral("Empresa Exemplo");
  return a;
}

// The app's root view of `estado` at its working size, shown; with `rota` as its only route
// when one is given.
inline std::unique_ptr<CloudNorvale> raizEm(WidgetUpdateRoute* estado, const QString& rota = {}) {
  auto raiz = std::make_unique<CloudNorvale>(estado);
  raiz->resize(1000, 750);
  raiz->show();
  if (!rota.isEmpty()) {
    raiz->navigator()->pushNamedAndRemoveAll(rota);
    drenar();
  }
  return raiz;
}

// The app's root view at its working size, shown, with its navigator and a state (a fresh one
// when none is given; it holds no access).
struct Raiz {
  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
  void abrir(WidgetUpdateRoute* estado = nullptr) {
    raiz = raizEm(estado != nullptr ? estado : new WidgetUpdateRoute);
    nav = raiz->navigator();
  }
  void fechar() {
    raiz.reset();
    nav = nullptr;
    drenar();
  }
};

}  // namespace teste_ui
