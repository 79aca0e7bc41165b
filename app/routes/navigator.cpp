#include "routes/navigator.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>

#include "infra/entrega.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"
#include "routes/navigation_route.h"
#include "routes/widget_route.h"
#include "widget/dialogo_sobreposto.h"
#include "widget/teclado.h"

namespace {

// The navigator as assistive technology sees it: only its top route, so that the page under a
// dialog is neither shown nor focusable to a screen reader while the dialog is open.
class NavigatorAcessivel : public QAccessibleWidget {
 public:
  explicit NavigatorAcessivel(Navigator* n) : QAccessibleWidget(n, QAccessible::Client) {}

  int childCount() const override { return static_cast<int>(filhos().size()); }
  QAccessibleInterface* child(int i) const override {
    const QList<QWidget*> f = filhos();
    return i >= 0 && i < f.size() ? QAccessible::queryAccessibleInterface(f.at(i)) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* filho) const override {
    if (filho == nullptr || !filho->object() || !filho->object()->isWidgetType()) return -1;
    return static_cast<int>(filhos().indexOf(static_cast<QWidget*>(filho->object())));
  }

 private:
  QList<QWidget*> filhos() const {
    auto* n = static_cast<Navigator*>(widget());
    QList<QWidget*> r;
    for (QObject* o : n->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w == nullptr || w->isWindow()) continue;
      if (n->rotaDe(w) == w && w != n->topo()) continue;
      r << w;
    }
    return r;
  }
};

QAccessibleInterface* fabricaNavigator(const QString& classe, QObject* objeto) {
  if (classe == QLatin1String("Navigator") && objeto != nullptr && objeto->isWidgetType())
    return new NavigatorAcessivel(static_cast<Navigator*>(objeto));
  return nullptr;
}

// A control that takes the focus inside a scrolling list comes into view, in each list that holds it.
void mostrarNaRolagem(QWidget* foco, const QWidget* ate) {
  for (QWidget* w = foco != nullptr ? foco->parentWidget() : nullptr; w != nullptr && w != ate; w = w->parentWidget()) {
    if (auto* rolagem = qobject_cast<QScrollArea*>(w); rolagem != nullptr && rolagem->widget() != nullptr &&
                                                      rolagem->widget()->isAncestorOf(foco))
      rolagem->ensureWidgetVisible(foco);
  }
}

}  // namespace

Navigator::Navigator(WidgetUpdateRoute* estado, QWidget* parent)
    : QWidget(parent), _estado(estado), _fabrica(&WidgetRoute::generateRoute) {
  static const bool fabrica = [] {
    QAccessible::installFactory(fabricaNavigator);
    return true;
  }();
  (void)fabrica;
  setObjectName(QStringLiteral("Navigator"));
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* agora) {
    QWidget* dona = rotaDe(agora);
    QWidget* topo = this->topo();
    // Dialogs are modal: the keyboard (Tab included) must not reach a route that is covered.
    if (dona != nullptr && topo != nullptr && dona != topo) {
      Teclado::focarInicio(topo);
      return;
    }
    if (dona != nullptr) mostrarNaRolagem(agora, this);
  });
  qApp->installEventFilter(this);
}

Navigator::~Navigator() {
  // The routes deleted after this body may hand the focus on; the stack is gone by then.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  qApp->removeEventFilter(this);
  // Awaiting callers must not wait forever for routes that go with the navigator.
  for (auto& e : _pilha) _concluir(e.resultado, QVariant());
}

Navigator* Navigator::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* n = qobject_cast<const Navigator*>(w)) return const_cast<Navigator*>(n);
  }
  return NavigationRoute::navigatorKey().currentState();
}

ResultadoRota Navigator::_vazio() {
  auto estado = std::make_shared<ResultadoRota::Estado>();
  estado->pronto = true;
  return ResultadoRota(estado);
}

void Navigator::_concluir(const std::shared_ptr<ResultadoRota::Estado>& estado, const QVariant& valor) {
  if (!estado || estado->pronto) return;
  if (QCoreApplication::instance() == nullptr) return;
  estado->pronto = true;
  estado->valor = valor;
  // Resume outside the navigator's call, so the awaiting code never runs on a half-changed stack.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [estado] {
        if (auto h = std::exchange(estado->espera, {})) h.resume();
      },
      Qt::QueuedConnection);
}

QWidget* Navigator::_construir(const RouteSettings& settings) {
  try {
    QWidget* pagina = _fabrica(settings);
    if (pagina == nullptr) throw ErroApp(QStringLiteral("rota sem tela: ") + settings.name);
    pagina->setProperty(kPropriedadeRota, settings.name);
    return pagina;
  } catch (const std::exception& e) {
    RegistroLog::instancia().erro(QStringLiteral("Navigator: falha ao construir a rota ") + settings.name,
                                  textoDoErro(e), stackDoErro(e));
    return nullptr;
  }
}

ResultadoRota Navigator::_empilhar(QWidget* widget, const QString& nome, bool dialogo, bool arrumar) {
  Entrada e;
  e.nome = nome;
  e.widget = widget;
  e.dialogo = dialogo;
  e.resultado = std::make_shared<ResultadoRota::Estado>();
  widget->setParent(this);
  widget->setGeometry(rect());
  if (!_pilha.empty()) {
    QWidget* foco = QApplication::focusWidget();
    if (foco != nullptr && rotaDe(foco) == _pilha.back().widget) _pilha.back().foco = foco;
  }
  _pilha.push_back(e);
  ResultadoRota r(e.resultado);
  if (arrumar) _arrumar();
  return r;
}

void Navigator::_retirar(std::size_t indice, const QVariant& resultado) {
  Entrada e = _pilha[indice];
  _pilha.erase(_pilha.begin() + static_cast<std::ptrdiff_t>(indice));
  if (e.widget) {
    _esconder(e.widget);
    // The press that removes a route often comes from inside it: delete later.
    e.widget->deleteLater();
  }
  _concluir(e.resultado, resultado);
}

ResultadoRota Navigator::pushNamed(const QString& nome, const QVariantMap& argumentos) {
  QWidget* pagina = _construir({nome, argumentos});
  if (pagina == nullptr) return _vazio();
  return _empilhar(pagina, nome, false);
}

ResultadoRota Navigator::push(QWidget* pagina, const QString& nome) {
  if (pagina == nullptr) return _vazio();
  if (!nome.isEmpty()) pagina->setProperty(kPropriedadeRota, nome);
  return _empilhar(pagina, nome, false);
}

ResultadoRota Navigator::pushReplacementNamed(const QString& nome, const QVariantMap& argumentos,
                                              const QVariant& resultado) {
  QWidget* pagina = _construir({nome, argumentos});
  if (pagina == nullptr) return _vazio();
  const bool haviaTopo = !_pilha.empty();
  ResultadoRota r = _empilhar(pagina, nome, false, false);
  if (haviaTopo) _retirar(_pilha.size() - 2, resultado);
  _arrumar();
  return r;
}

ResultadoRota Navigator::pushNamedAndRemoveAll(const QString& nome, const QVariantMap& argumentos) {
  QWidget* pagina = _construir({nome, argumentos});
  if (pagina == nullptr) return _vazio();
  ResultadoRota r = _empilhar(pagina, nome, false, false);
  while (_pilha.size() > 1) _retirar(0, QVariant());
  _arrumar();
  return r;
}

ResultadoRota Navigator::pushDialog(QWidget* conteudo, bool barrierDismissible) {
  if (conteudo == nullptr) return _vazio();
  auto* sobreposto = new DialogoSobreposto(conteudo, barrierDismissible);
  QPointer<DialogoSobreposto> guarda(sobreposto);
  connect(sobreposto, &DialogoSobreposto::dispensado, this, [this, guarda] {
    if (guarda) remove(guarda);
  });
  return _empilhar(sobreposto, QString(), true);
}

bool Navigator::pop(const QVariant& resultado) {
  if (_pilha.size() <= 1) return false;
  _retirar(_pilha.size() - 1, resultado);
  _arrumar();
  return true;
}

bool Navigator::remove(const QWidget* widget, const QVariant& resultado) {
  QWidget* rota = rotaDe(widget);
  if (rota == nullptr) return false;
  for (std::size_t i = 0; i < _pilha.size(); ++i) {
    if (_pilha[i].widget == rota) {
      _retirar(i, resultado);
      _arrumar();
      return true;
    }
  }
  return false;
}

QStringList Navigator::nomes() const {
  QStringList r;
  for (const auto& e : _pilha) r << e.nome;
  return r;
}

QWidget* Navigator::topo() const { return _pilha.empty() ? nullptr : _pilha.back().widget.data(); }

QWidget* Navigator::rotaDe(const QWidget* widget) const {
  for (const QWidget* w = widget; w != nullptr && w != this; w = w->parentWidget()) {
    if (w->parentWidget() == this) {
      for (const auto& e : _pilha) {
        if (e.widget == w) return e.widget;
      }
      return nullptr;
    }
  }
  return nullptr;
}

void Navigator::_esconder(QWidget* rota) {
  // Hidden with the focus, a route would hand it on to the next control of the window (the
  // sidebar) before the route on top takes it: a focus on the way, and a key sent then lands there.
  if (QWidget* foco = QApplication::focusWidget(); foco != nullptr && rota->isAncestorOf(foco)) foco->clearFocus();
  rota->hide();
}

void Navigator::_arrumar() {
  // A widget deleted from outside leaves its entry: drop it without a result.
  for (std::size_t i = _pilha.size(); i-- > 0;) {
    if (!_pilha[i].widget) {
      _concluir(_pilha[i].resultado, QVariant());
      _pilha.erase(_pilha.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  std::size_t base = 0;
  for (std::size_t i = _pilha.size(); i-- > 0;) {
    if (!_pilha[i].dialogo) {
      base = i;
      break;
    }
  }
  for (std::size_t i = 0; i < _pilha.size(); ++i) {
    QWidget* w = _pilha[i].widget;
    if (i < base) {
      _esconder(w);
    } else {
      w->setGeometry(rect());
      w->show();
      w->raise();
    }
  }
  // Keys must not reach a route that is covered.
  QWidget* topo = this->topo();
  if (QWidget* foco = QApplication::focusWidget(); foco != nullptr && topo != nullptr) {
    QWidget* dona = rotaDe(foco);
    if (dona != nullptr && dona != topo) foco->clearFocus();
  }
  _focarTopo();
  Q_EMIT pilhaMudou();
}

void Navigator::_focarTopo() {
  QWidget* topo = this->topo();
  if (topo == nullptr || topo == _topoFocado) return;
  _topoFocado = topo;
  // A route shown again gets back the control it had; a new one starts on its first field or
  // its primary button.
  QPointer<QWidget> antes = _pilha.back().foco;
  _pilha.back().foco = nullptr;
  if (antes && antes->isVisibleTo(topo) && antes->isEnabled() && rotaDe(antes) == topo) {
    antes->setFocus(Qt::OtherFocusReason);
  } else {
    Teclado::focarInicio(topo);
  }
  _focoInicial = QApplication::focusWidget();
  _inicioNoConteudo = Teclado::noConteudo(_focoInicial, topo);
  _usuarioAgiu = false;
}

void Navigator::reverFoco(const QWidget* contexto) {
  QWidget* topo = this->topo();
  if (topo == nullptr || rotaDe(contexto) != topo) return;
  // Queued: the controls just added are shown by their layout only on the next pass of the loop.
  QMetaObject::invokeMethod(
      this,
      [this, rota = QPointer<QWidget>(topo)] {
        if (!rota || rota != this->topo()) return;
        QWidget* foco = QApplication::focusWidget();
        if (foco != nullptr && rotaDe(foco) == rota) {
          // The user's keys may come before the fields: what they did stands.
          if (foco != _focoInicial) return;
          if (_usuarioAgiu && _inicioNoConteudo) return;
        }
        Teclado::focarInicio(rota);
        _focoInicial = QApplication::focusWidget();
        _inicioNoConteudo = Teclado::noConteudo(_focoInicial, rota);
      },
      Qt::QueuedConnection);
}

bool Navigator::focusNextPrevChild(bool next) {
  QWidget* topo = this->topo();
  if (topo == nullptr) return QWidget::focusNextPrevChild(next);
  const QList<QWidget*> ordem = Teclado::ordemDeLeitura(topo);
  if (ordem.isEmpty()) return true;
  QWidget* foco = QApplication::focusWidget();
  qsizetype i = ordem.indexOf(foco);
  // A focused control inside another (a field's own editor) counts as the one that holds it.
  for (QWidget* w = foco; i < 0 && w != nullptr && w != topo; w = w->parentWidget()) i = ordem.indexOf(w);
  const qsizetype n = ordem.size();
  const qsizetype proximo = i < 0 ? (next ? 0 : n - 1) : (i + (next ? 1 : n - 1)) % n;
  ordem[proximo]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void Navigator::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  QWidget* topo = this->topo();
  if (topo == nullptr || mods != Qt::NoModifier) return QWidget::keyPressEvent(event);
  QWidget* foco = QApplication::focusWidget();
  if (rotaDe(foco) != topo) foco = nullptr;
  QAbstractButton* alvo = nullptr;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* b = qobject_cast<QAbstractButton*>(foco)) {
      alvo = b->isEnabled() ? b : nullptr;
    } else if (foco != nullptr) {
      alvo = Teclado::principalDe(foco, topo);
    }
  } else if (event->key() == Qt::Key_Escape && !_pilha.empty() && _pilha.back().dialogo) {
    alvo = Teclado::cancelarDe(topo);
    // With no Cancelar, a dialog that a press outside closes closes by Escape the same way.
    auto* dialogo = qobject_cast<DialogoSobreposto*>(topo);
    if (alvo == nullptr && dialogo != nullptr && dialogo->barrierDismissible()) {
      event->accept();
      Q_EMIT dialogo->dispensado();
      return;
    }
  }
  if (alvo == nullptr) return QWidget::keyPressEvent(event);
  event->accept();
  alvo->click();
}

bool Navigator::eventFilter(QObject* alvo, QEvent* evento) {
  const QEvent::Type tipo = Entrega::tipoDoEvento(evento);
  if (!_usuarioAgiu && (tipo == QEvent::KeyPress || tipo == QEvent::MouseButtonPress) && alvo->isWidgetType()) {
    // Popups (a drop-down's list) are children of their control: follow the parents across windows.
    for (auto* w = static_cast<QWidget*>(alvo); w != nullptr; w = w->parentWidget()) {
      if (w == this) {
        _usuarioAgiu = true;
        break;
      }
    }
  }
  // Counted above as the user's, even when it moves nothing: no arrow moves the focus from a
  // plain button (Qt would take them for Tab and Shift+Tab). Only a group of choices keeps them
  // all, and a row of tab heads its Left and Right.
  if (tipo == QEvent::KeyPress) {
    auto* botao = qobject_cast<QAbstractButton*>(alvo);
    const int tecla = static_cast<QKeyEvent*>(evento)->key();
    const bool horizontal = tecla == Qt::Key_Left || tecla == Qt::Key_Right;
    const bool vertical = tecla == Qt::Key_Up || tecla == Qt::Key_Down;
    if (botao != nullptr && (horizontal || vertical) && isAncestorOf(botao) && !botao->autoExclusive() &&
        botao->group() == nullptr && !(horizontal && Teclado::setasNaLinha(botao))) {
      return true;
    }
  }
  return QWidget::eventFilter(alvo, evento);
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (const auto& e : _pilha) {
    if (e.widget) e.widget->setGeometry(rect());
  }
}
