/*
 * Reads and appends to the removed-access list, held as one separator-joined string under a single
 * secure-store key, and can start a reload of the accesses.
 */
#include "routes/black_list_route.h"

#include "infra/async.h"
#include "routes/widget_update_route.h"

BlackListRoute::BlackListRoute(SecureStore& store) : _store(store) {}

QCoro::Task<QStringList> BlackListRoute::blackList() {
  const QString texto = (co_await _store.read(QString::fromUtf8(SecureStore::kBlackList))).value_or(QString());
  co_return texto.split(kSeparador, Qt::KeepEmptyParts);
}

QCoro::Task<void> BlackListRoute::addBlackList(QString id, WidgetUpdateRoute* estado) {
  const QString chave = QString::fromUtf8(SecureStore::kBlackList);
  QString texto = (co_await _store.read(chave)).value_or(QString());
  // Membership is checked on the split pieces, so "12" does not count as present just because the
  // text holds "112|".
  if (!texto.split(kSeparador, Qt::KeepEmptyParts).contains(id)) {
    texto += id + kSeparador;
    co_await _store.write(chave, texto);
  }
  if (estado != nullptr) Async::iniciar(estado->getAcess());
}
