#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// The system-tray icon with its context menu. A left click on the icon opens the menu at the
// pointer; other clicks do nothing. Where the desktop has no tray (many Linux desktops, and
// every offscreen run) `disponivel` is false and `mostrar` shows nothing: callers must then
// leave the window reachable some other way.
class SystemTray : public QObject {
  Q_OBJECT
 public:
  // One menu entry; an empty `chave` is a separator.
  struct ItemMenu {
    QString chave;
    QString texto;
  };

  virtual ~SystemTray() = default;

  virtual bool disponivel() const = 0;
  // Puts the icon in the tray (replacing the one shown); false when there is no tray.
  virtual bool mostrar(const QIcon& icone, const QString& dica, const QList<ItemMenu>& menu) = 0;
  virtual void remover() = 0;
  virtual bool visivel() const = 0;

  // The one instance the app uses; tests put a fake in its place.
  static SystemTray& instancia();
  // Replaces the instance (nullptr restores the platform's); returns the previous one.
  static std::unique_ptr<SystemTray> definir(std::unique_ptr<SystemTray> novo);

 Q_SIGNALS:
  // A menu entry was chosen, by its key.
  void itemEscolhido(const QString& chave);
};
