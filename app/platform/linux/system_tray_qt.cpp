// Backend over QSystemTrayIcon: the freedesktop StatusNotifierItem when a watcher runs on the
// session bus, else the XEmbed tray of the X11 desktop.
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/system_tray.h"

namespace {

class SystemTrayQt final : public SystemTray {
 public:
  ~SystemTrayQt() override { remover(); }

  bool disponivel() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

  bool mostrar(const QIcon& icone, const QString& dica, const QList<ItemMenu>& itens) override {
    if (!disponivel()) return false;
    remover();
    _menu = new QMenu;
    for (const ItemMenu& item : itens) {
      if (item.chave.isEmpty()) {
        _menu->addSeparator();
        continue;
      }
      QAction* acao = _menu->addAction(item.texto);
      acao->setData(item.chave);
      const QString chave = item.chave;
      // Queued: the handler may remove this icon and its menu.
      connect(acao, &QAction::triggered, this, [this, chave] { Q_EMIT itemEscolhido(chave); }, Qt::QueuedConnection);
    }
    // A child of the application object, so that a check of the real tray can find it.
    _icone = new QSystemTrayIcon(icone, QCoreApplication::instance());
    _icone->setToolTip(dica);
    _icone->setContextMenu(_menu);
    connect(_icone, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason motivo) {
      if (motivo == QSystemTrayIcon::Trigger && _menu) _menu->popup(QCursor::pos());
    });
    _icone->show();
    return true;
  }

  void remover() override {
    if (_icone) {
      _icone->hide();
      _icone->deleteLater();
    }
    if (_menu) {
      _menu->hide();
      _menu->deleteLater();
    }
    _icone = nullptr;
    _menu = nullptr;
  }

  bool visivel() const override { return _icone && _icone->isVisible(); }

 private:
  QPointer<QSystemTrayIcon> _icone;
  QPointer<QMenu> _menu;
};

std::unique_ptr<SystemTray>& atual() {
  static std::unique_ptr<SystemTray> instancia = std::make_unique<SystemTrayQt>();
  return instancia;
}

}  // namespace

SystemTray& SystemTray::instancia() { return *atual(); }

std::unique_ptr<SystemTray> SystemTray::definir(std::unique_ptr<SystemTray> novo) {
  if (!novo) novo = std::make_unique<SystemTrayQt>();
  std::swap(atual(), novo);
  return novo;
}
