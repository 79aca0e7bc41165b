/*
 * A selection field that shows its texts in a popup list under the field. The helper functions
 * hold the key rules, the popup's size and position, and the focus hand-off. This widget filters
 * the field's events: the opening keys or a left release call abrir, and plain Up or Down steps
 * the selection without opening. abrir loads the list model, places and shows the popup, and
 * focuses the list. A pick arrives as escolhida and goes through escolher. When the popup hides,
 * ListaDoCampo gives focus back to the field and empties the model on a later event-loop turn.
 */
#include "widget/form/dropdown_pesquisa_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "widget/icones.h"
#include "widget/tema.h"

// Opens on a left-button release, and on Space, Return, Enter or F4. Up and Down open only with
// Alt; without it they belong to passoDaEscolha.
bool pedeAberturaDaLista(const QEvent* evento) {
  if (evento->type() == QEvent::MouseButtonRelease) {
    return static_cast<const QMouseEvent*>(evento)->button() == Qt::LeftButton;
  }
  if (evento->type() == QEvent::KeyPress) {
    const auto* k = static_cast<const QKeyEvent*>(evento);
    const int tecla = k->key();
    if (tecla == Qt::Key_Down || tecla == Qt::Key_Up) return (k->modifiers() & Qt::AltModifier) != 0;
    return tecla == Qt::Key_Space || tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_F4;
  }
  return false;
}

// Gives +1 for Down and −1 for Up. With Alt held it gives 0, so those keys open the list instead.
int passoDaEscolha(const QEvent* evento) {
  if (evento->type() != QEvent::KeyPress) return 0;
  const auto* k = static_cast<const QKeyEvent*>(evento);
  if ((k->modifiers() & Qt::AltModifier) != 0) return 0;
  if (k->key() == Qt::Key_Down) return 1;
  if (k->key() == Qt::Key_Up) return -1;
  return 0;
}

// Adds the frame (outer height minus contents height) and the layout's margins to the rows. For
// example, 200 px of rows, a 2 px frame and 4 + 4 margins give 210, capped at maximo. Polishing
// first makes the style sheet's border count before the popup is shown.
int alturaDoPopup(const QWidget* popup, int conteudo, int maximo) {
  const_cast<QWidget*>(popup)->ensurePolished();
  int extra = popup->height() - popup->contentsRect().height();
  if (const QLayout* l = popup->layout()) extra += l->contentsMargins().top() + l->contentsMargins().bottom();
  return std::min(conteudo + extra, maximo);
}

namespace {

// Follows the popup's closing: the focus back on the field, the entries let go.
class ListaDoCampo : public QObject {
 public:
  ListaDoCampo(QWidget* popup, ListaEntradas* lista, QWidget* campo)
      : QObject(popup), _lista(lista), _campo(campo) {}

 protected:
  // Always returns false, so the hide still reaches the popup.
  bool eventFilter(QObject*, QEvent* evento) override {
    if (evento->type() == QEvent::Hide) {
      // Focus returns to the field only while the field is still visible.
      if (_campo && _campo->isVisible()) _campo->setFocus(Qt::PopupFocusReason);
      // Not now: the list may be in the middle of the key or click that picked.
      QTimer::singleShot(0, this, [this] {
        auto* popup = static_cast<QWidget*>(parent());
        // If the popup is visible again by then, it has been reopened, and the model is kept.
        if (_lista && !popup->isVisible()) _lista->modelo()->definir({}, -1);
      });
    }
    return false;
  }

 private:
  // QPointer fields read as null once the list or the field is deleted.
  QPointer<ListaEntradas> _lista;
  QPointer<QWidget> _campo;
};

}  // namespace

void ligarListaAoCampo(QWidget* popup, ListaEntradas* lista, QWidget* campo) {
  // The filter is parented to the popup and goes with it.
  popup->installEventFilter(new ListaDoCampo(popup, lista, campo));
}

void focarLista(ListaEntradas* lista, int selecionado) {
  // Focused first: the row made current then is the one assistive technology announces.
  lista->setFocus(Qt::PopupFocusReason);
  const int linhas = lista->modelo()->rowCount();
  // Out-of-range values, including −1, make row 0 current. An empty model gives an invalid index,
  // and nothing is made current.
  const QModelIndex i = lista->modelo()->index(selecionado >= 0 && selecionado < linhas ? selecionado : 0);
  if (i.isValid()) {
    // Clearing first means the row becomes current anew even when it already was, so the change is
    // reported again.
    if (lista->currentIndex() == i) lista->setCurrentIndex({});
    lista->setCurrentIndex(i);
    lista->scrollTo(i);
  }
}

void posicionarLista(QWidget* lista, const QWidget* campo, int altura) {
  lista->setFixedSize(campo->width(), altura);
  QPoint pos = campo->mapToGlobal(QPoint(0, campo->height()));
  if (QScreen* tela = campo->screen()) {
    const QRect area = tela->availableGeometry();
    // Placed above the field when it would not fit below. For example, a field ending at y 900, a
    // 300 px list and an available bottom at 1000 put the list above.
    if (pos.y() + altura > area.bottom()) pos.setY(campo->mapToGlobal(QPoint(0, 0)).y() - altura);
  }
  lista->move(pos);
}

DropdownPesquisaWidget::DropdownPesquisaWidget(Config config, QWidget* parent)
    : CampoFormulario(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("DropdownPesquisaWidget"));
  // An out-of-range start becomes −1, meaning none. For example, with 3 texts a value of 3 becomes
  // −1. _mostrarSelecionado and the arrow steps rely on this.
  if (_config.selecionado < -1 || _config.selecionado >= _config.textos.size()) _config.selecionado = -1;
  _selecionado = _inicial = _config.selecionado;

  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(4);
  if (_config.titulo) {
    _rotulo = new QLabel(*_config.titulo, this);
    _rotulo->setTextFormat(Qt::PlainText);
    _rotulo->setStyleSheet(QStringLiteral("font-size: 18px; color: %1;").arg(Tema::primaria().name()));
    coluna->addWidget(_rotulo);
  }

  _campo = new CampoDropdown(this);
  _campo->setObjectName(QStringLiteral("campoDropdown"));
  _campo->setAttribute(Qt::WA_StyledBackground, true);
  _campo->setCursor(Qt::PointingHandCursor);
  _campo->setFocusPolicy(Qt::StrongFocus);
  _campo->setMinimumHeight(48);
  _campo->installEventFilter(this);
  auto* linha = new QHBoxLayout(_campo);
  linha->setContentsMargins(12, 4, 10, 4);
  _texto = new QLabel(_campo);
  _texto->setTextFormat(Qt::PlainText);
  _seta = new QLabel(QStringLiteral("\u25BE"), _campo);
  _seta->setStyleSheet(QStringLiteral("font-size: 22px; color: %1; background: transparent;")
                           .arg(QColor::fromRgba(kSeta).name()));
  linha->addWidget(_texto, 1);
  linha->addWidget(_seta);
  // With an opening icon, the arrow glyph hides and a tool button calls abrir.
  if (_config.iconeAbrir) {
    _seta->hide();
    _botaoAbrir = new QToolButton(_campo);
    _botaoAbrir->setObjectName(QStringLiteral("botaoAbrirDropdown"));
    _botaoAbrir->setIcon(Icones::icone(*_config.iconeAbrir));
    _botaoAbrir->setIconSize(QSize(25, 25));
    _botaoAbrir->setToolTip(_config.dicaAbrir);
    _botaoAbrir->setAccessibleName(_config.dicaAbrir);
    _botaoAbrir->setCursor(Qt::PointingHandCursor);
    _botaoAbrir->setAutoRaise(true);
    _botaoAbrir->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(_botaoAbrir, &QToolButton::clicked, this, &DropdownPesquisaWidget::abrir);
    linha->addWidget(_botaoAbrir);
  }
  coluna->addWidget(_campo);

  _erroRotulo = new QLabel(this);
  _erroRotulo->setTextFormat(Qt::PlainText);
  _erroRotulo->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(QColor::fromRgba(kErro).name()));
  _erroRotulo->hide();
  coluna->addWidget(_erroRotulo);

  // A child of the field, so that assistive technology finds the open list under it.
  _popup = new QFrame(_campo, Qt::Popup);
  _popup->setObjectName(QStringLiteral("popupDropdown"));
  _popup->setStyleSheet(QStringLiteral("#popupDropdown { background: white; border: 1px solid %1; }")
                            .arg(Tema::contorno().name()));
  auto* doPopup = new QVBoxLayout(_popup);
  doPopup->setContentsMargins(0, 4, 0, 4);
  _lista = new ListaEntradas(_popup);
  doPopup->addWidget(_lista);
  connect(_lista, &ListaEntradas::escolhida, this, &DropdownPesquisaWidget::escolher);
  ligarListaAoCampo(_popup, _lista, _campo);
  _campo->definir(_texto, _popup);

  _campo->setEnabled(_config.enabled);
  _mostrarSelecionado();
  _aplicarFundo();
}

void DropdownPesquisaWidget::_aplicarFundo() {
  QString estilo = QStringLiteral("#campoDropdown { background: %1; border-radius: 5px; ")
                       .arg(QColor::fromRgba(kFundo).name());
  // While an error is set, the field gets a bottom border in the error colour and square bottom
  // corners.
  if (_erro) {
    estilo += QStringLiteral("border-bottom: 2px solid %1; border-bottom-left-radius: 0; border-bottom-right-radius: 0; ")
                  .arg(QColor::fromRgba(kErro).name());
  }
  _campo->setStyleSheet(estilo + QStringLiteral("}"));
}

void DropdownPesquisaWidget::_mostrarSelecionado() {
  const bool tem = _selecionado >= 0;
  // With no selection, the hint shows in the tertiary colour.
  _texto->setText(tem ? _config.textos.at(_selecionado) : _config.hint);
  _texto->setStyleSheet(QStringLiteral("font-size: 18px; background: transparent; color: %1;")
                            .arg(tem ? QStringLiteral("black") : Tema::terciaria().name()));
}

void DropdownPesquisaWidget::_mostrarErro(const std::optional<QString>& erro) {
  _erro = erro;
  _erroRotulo->setText(erro.value_or(QString()));
  _erroRotulo->setVisible(erro.has_value());
  // Announced with the control, as under a text field.
  _campo->setAccessibleDescription(erro.value_or(QString()));
  _aplicarFundo();
}

void DropdownPesquisaWidget::abrir() {
  // An open text field must lose its focus (and its cursor) while the list is up.
  if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
  _lista->modelo()->definir(_config.textos, _selecionado);
  // The list's row heights plus the popup's frame and margins, capped at kAlturaMaximaLista.
  posicionarLista(_popup, _campo, alturaDoPopup(_popup, _lista->alturaDasLinhas(), kAlturaMaximaLista));
  _popup->show();
  focarLista(_lista, _selecionado);
}

void DropdownPesquisaWidget::escolher(int indice) {
  // Out-of-range indexes are ignored and the popup stays open.
  if (indice < 0 || indice >= _config.textos.size()) return;
  _popup->hide();
  _selecionado = indice;
  _mostrarSelecionado();
  // onChanged runs on each pick, including a repeat of the current entry.
  if (_config.onChanged) _config.onChanged(indice);
  // A shown error must not outlive the pick that mends it.
  if (_erro && _config.validator) _mostrarErro(_config.validator(_selecionado));
}

bool DropdownPesquisaWidget::validar() {
  if (!_config.validator) return true;
  // Validates the index, which is −1 when nothing is picked.
  _mostrarErro(_config.validator(_selecionado));
  return !_erro.has_value();
}

// Restores the starting pick without calling onChanged and clears any error.
void DropdownPesquisaWidget::redefinir() {
  _selecionado = _inicial;
  _mostrarSelecionado();
  _mostrarErro(std::nullopt);
}

bool DropdownPesquisaWidget::eventFilter(QObject* alvo, QEvent* evento) {
  if (alvo == _campo && _campo->isEnabled() && pedeAberturaDaLista(evento)) {
    abrir();
    return true;
  }
  // With nothing selected, either arrow picks entry 0. At either end the step is ignored, but the
  // key is still consumed.
  if (const int passo = alvo == _campo && _campo->isEnabled() ? passoDaEscolha(evento) : 0) {
    const int proximo = _selecionado < 0 ? 0 : _selecionado + passo;
    if (proximo >= 0 && proximo < _config.textos.size() && proximo != _selecionado) escolher(proximo);
    return true;
  }
  return CampoFormulario::eventFilter(alvo, evento);
}
