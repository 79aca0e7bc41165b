#pragma once

// A bus's replies as a test's own data. QtDBus makes each reply (and each signal it delivers) on
// its own thread and hands it over under locks of its own, in a library built without
// ThreadSanitizer, and the reply's memory is shared by counts kept inside that library: the test's
// reading of it would be judged against an ordering the sanitizer cannot see. `ler` makes the call
// and reads the reply out of its sight, and gives back only copies of the test's own, made there
// (`propria`), never a value that shares memory with the reply.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>

#include "SanitizerSync.h"
#include "infra/entrega.h"

template <typename Ler>
auto doBarramento(Ler ler) {
  const sanitizer_sync::Unseen fora;
  return ler();
}

inline QString propria(const QString& texto) { return Entrega::copiaPropria(texto); }
inline QStringList propria(const QStringList& textos) {
  QStringList r;
  r.reserve(textos.size());
  for (const QString& t : textos) r.append(propria(t));
  return r;
}
inline QDBusObjectPath propria(const QDBusObjectPath& caminho) { return QDBusObjectPath(propria(caminho.path())); }

// The address of the session's accessibility bus (started when it is not yet); empty when the
// session has none.
inline QString enderecoDaAcessibilidade() {
  return doBarramento([] {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() ? propria(r.arguments().constFirst().toString())
                                                                               : QString();
  });
}
