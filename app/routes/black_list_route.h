#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "platform/secure_store.h"

class WidgetUpdateRoute;

// The accesses the user removed from this device, kept as "id|id|" in the secure store. The
// list keeps the empty piece after the last "|", so an access whose "Id" is empty always counts
// as removed.
class BlackListRoute {
 public:
  static constexpr QChar kSeparador = QLatin1Char('|');

  explicit BlackListRoute(SecureStore& store = SecureStore::padrao());

  QCoro::Task<QStringList> blackList();
  // Adds the access once, in the order of removal, then starts a reload of the accesses of the
  // app-wide state (when given) without waiting for it, so the access leaves every screen.
  // Not guarded against a second call at the same time: callers remove one access at a time.
  QCoro::Task<void> addBlackList(QString id, WidgetUpdateRoute* estado);

 private:
  SecureStore& _store;
};
