/*
 * Wraps the navigator and intercepts close requests of its top-level window. _registrar follows
 * whichever window the widget currently sits in, installs an event filter there and turns
 * prevent-close on. Close events then go to onWindowClose, which keeps the window open while a
 * diagnostics run is unfinished. The tray listener maps tray menu keys to show or exit tasks
 * started with Async::iniciar.
 */
#include "widget/listeners/window_listener_widget.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "infra/async.h"
#include "platform/system_tray.h"
#include "routes/system_tray_route.h"
#include "routes/widget_update_route.h"
#include "routes/window_manager_route.h"

namespace {

void envolver(QWidget* pai, QWidget* filho) {
  auto* l = new QVBoxLayout(pai);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  // A null child leaves an empty layout.
  if (filho != nullptr) l->addWidget(filho);
}

}  // namespace

WindowListenerWidget::WindowListenerWidget(QWidget* filho, WidgetUpdateRoute* estado, QWidget* parent)
    : QWidget(parent), _estado(estado) {
  setObjectName(QStringLiteral("WindowListenerWidget"));
  envolver(this, filho);
  _registrar();
}

WindowListenerWidget::~WindowListenerWidget() {
  // When the widget is its own window no filter was installed, so there is none to remove.
  if (_janela && _janela != this) _janela->removeEventFilter(this);
}

void WindowListenerWidget::_registrar() {
  QWidget* janela = window();
  // Same window as before: nothing to redo, so the filter is never installed twice.
  if (janela == _janela) return;
  if (_janela && _janela != this) _janela->removeEventFilter(this);
  _janela = janela;
  // As its own window the widget receives its close events in event(), so it needs no filter on
  // itself.
  if (janela != this) janela->installEventFilter(this);
  WindowManagerRoute::definirPreventClose(janela, true);
}

bool WindowListenerWidget::event(QEvent* evento) {
  // The root view is put into the app's window after it is built.
  if (evento->type() == QEvent::ParentChange || evento->type() == QEvent::Show) _registrar();
  // Covers the case where the widget is the window; otherwise the filter handles the close.
  if (evento->type() == QEvent::Close && _janela == this) {
    if (WindowManagerRoute::preventClose(this) && onWindowClose()) {
      // Ignoring the event and returning true keeps the window open.
      evento->ignore();
      return true;
    }
  }
  return QWidget::event(evento);
}

bool WindowListenerWidget::eventFilter(QObject* objeto, QEvent* evento) {
  // Only the current window's close events are handled here, and only while its prevent-close
  // setting is on.
  if (objeto == _janela && evento->type() == QEvent::Close && WindowManagerRoute::preventClose(_janela)) {
    if (onWindowClose()) {
      evento->ignore();
      return true;
    }
  }
  return QWidget::eventFilter(objeto, evento);
}

bool WindowListenerWidget::onWindowClose() {
  const auto& run = _estado ? _estado->diagnosticsModel() : nullptr;
  // With no run, or a finished one, the close goes on.
  if (run && run->etapa != DiagnosticsModel::Finalizado) {
    // The same way as the caption's "Fechar": the closing screen asks what to do with the run.
    WindowManagerRoute::abrirTelaDeFechamento(this);
    return true;
  }
  // The close goes on: the window is destroyed and the app ends.
  WindowManagerRoute::encerrar();
  return false;
}

SystemTrayListenerWidget::SystemTrayListenerWidget(QWidget* filho, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SystemTrayListenerWidget"));
  envolver(this, filho);
  connect(&SystemTray::instancia(), &SystemTray::itemEscolhido, this, &SystemTrayListenerWidget::onTrayMenuItemClick);
}

void SystemTrayListenerWidget::onTrayMenuItemClick(const QString& chave) {
  // Any other key does nothing.
  if (chave == QLatin1String(SystemTrayRoute::kShowApp)) {
    Async::iniciar(WindowManagerRoute::showApp());
  } else if (chave == QLatin1String(SystemTrayRoute::kExitApp)) {
    Async::iniciar(WindowManagerRoute::exitApp());
  }
}
