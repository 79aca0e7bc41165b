/*
 * Shows and removes the app's tray icon through the shared SystemTray instance, with its icon,
 * tooltip and three-entry menu.
 */
#include "routes/system_tray_route.h"

#include <QCoreApplication>
#include <QFile>

#include "widget/icones.h"

QIcon SystemTrayRoute::icone() {
  // An icon file next to the executable takes precedence over the one from Icones.
  const QString ao_lado = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/favicon.ico");
  if (QFile::exists(ao_lado)) return QIcon(ao_lado);
  return Icones::icone(QStringLiteral("assets/favicon.ico"));
}

QList<SystemTray::ItemMenu> SystemTrayRoute::menu() {
  // The middle entry has empty text and an empty key.
  return {{QString::fromLatin1(kShowApp), QString::fromLatin1(kAbrir)},
          {QString(), QString()},
          {QString::fromLatin1(kExitApp), QString::fromLatin1(kSair)}};
}

QCoro::Task<void> SystemTrayRoute::initTray() {
  SystemTray::instancia().mostrar(icone(), QString::fromLatin1(kDica), menu());
  co_return;
}

QCoro::Task<void> SystemTrayRoute::destroyTray() {
  SystemTray::instancia().remover();
  co_return;
}
