#pragma once

#include <QIcon>
#include <QList>

#include <qcoro/qcorotask.h>

#include "platform/system_tray.h"

// The app's tray icon: its picture, tooltip and menu.
class SystemTrayRoute {
 public:
  static constexpr const char* kShowApp = "show_app";
  static constexpr const char* kExitApp = "exit_app";
  static constexpr const char* kDica = "Cloud Norvale";
  static constexpr const char* kAbrir = "Abrir";
  static constexpr const char* kSair = "Sair";

  // Puts the icon in the tray; does nothing where there is no tray.
  static QCoro::Task<void> initTray();
  static QCoro::Task<void> destroyTray();

  // "favicon.ico" from the assets folder beside the program; the built-in copy when missing.
  static QIcon icone();
  // "Abrir" (show_app), a separator, "Sair" (exit_app).
  static QList<SystemTray::ItemMenu> menu();
};
