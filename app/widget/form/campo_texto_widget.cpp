/*
 * Builds a labelled text field whose text lives in a TextController, with the line edit kept in
 * step both ways. User edits reach _aoEditar, which runs the input filters against the last
 * accepted value. It writes the result to the edit and, with its signals blocked, to the
 * controller, then calls onChanged and the validator. Changes made through the controller arrive
 * in _aoMudarController and are copied into the edit. _anterior is the value both sides last
 * agreed on and is the "before" side of each filter run.
 */
#include "widget/form/campo_texto_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "widget/anel_foco.h"
#include "widget/tema.h"

namespace {

// The field's edit, a class of its own so that a screen reader gets the interface below for it.
class EditCampo : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
};

// What a screen reader gets of a field that cannot be edited (read-only or disabled): a text it
// reads and moves through, never reported editable. Qt's own reports every line edit editable,
// beside read-only.
class CampoNaoEditavel : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  // Keeps the editable-text role; only the state below drops the editable flag.
  explicit CampoNaoEditavel(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

  // Only the text interface is answered here. Every other interface type goes to
  // QAccessibleWidget.
  void* interface_cast(QAccessible::InterfaceType tipo) override {
    if (tipo == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(tipo);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = false;
    s.readOnly = edit()->isReadOnly();
    s.selectableText = true;
    // Any echo mode other than Normal counts as hidden text.
    s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    // The value is the visible text, so a hidden text reads as empty.
    if (t == QAccessible::Value) return visivel();
    QString texto = QAccessibleWidget::text(t);
    // With no error description set, the placeholder describes the field.
    if (texto.isEmpty() && t == QAccessible::Description) texto = edit()->placeholderText();
    return texto;
  }

  // A line edit has at most one selection. Any other index, or no selection, reports the range
  // 0..0.
  void selection(int indice, int* inicio, int* fim) const override {
    *inicio = *fim = 0;
    if (indice != 0 || !edit()->hasSelectedText()) return;
    *inicio = edit()->selectionStart();
    *fim = *inicio + static_cast<int>(edit()->selectedText().size());
  }
  int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
  void addSelection(int inicio, int fim) override { setSelection(0, inicio, fim); }
  void removeSelection(int) override { edit()->deselect(); }
  // Turns the end offset into Qt's length. For example, (2, 5) selects 3 characters from offset 2.
  void setSelection(int, int inicio, int fim) override { edit()->setSelection(inicio, fim - inicio); }
  int cursorPosition() const override { return edit()->cursorPosition(); }
  void setCursorPosition(int posicao) override { edit()->setCursorPosition(posicao); }
  QString text(int inicio, int fim) const override {
    if (inicio > fim) return {};
    // A reversed range gives an empty string. mid clips ranges past the end of the text.
    return visivel().mid(inicio, fim - inicio);
  }
  int characterCount() const override { return static_cast<int>(visivel().size()); }
  // No geometry is reported for characters, and no offset for a point.
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int posicao, int* inicio, int* fim) const override {
    *inicio = *fim = posicao;
    return {};
  }

 private:
  QLineEdit* edit() const { return static_cast<QLineEdit*>(object()); }
  // What is shown: a hidden text is never read out.
  QString visivel() const {
    return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : QString();
  }
};

// Answers only for EditCampo edits that are read-only or disabled when the interface is created.
// This is why the constructor sets both flags on the edit before anything else.
QAccessibleInterface* fabricaCampo(const QString& classe, QObject* objeto) {
  if (classe != QLatin1String("EditCampo") || objeto == nullptr || !objeto->isWidgetType()) return nullptr;
  auto* edit = static_cast<QLineEdit*>(objeto);
  // An editable field keeps Qt's own interface.
  if (!edit->isReadOnly() && edit->isEnabled()) return nullptr;
  return new CampoNaoEditavel(edit);
}

}  // namespace

CampoTextoWidget::CampoTextoWidget(Config config, QWidget* parent)
    : CampoFormulario(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("CampoTextoWidget"));
  // Without a given controller, the field makes one parented to itself. A given controller is used
  // as it is.
  _controller = _config.controller != nullptr ? _config.controller : new TextController(QString(), this);
  // The starting text is kept for redefinir to restore.
  _inicial = _controller->text();
  _anterior = {_controller->text(), _controller->cursor()};

  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(4);

  const QString estiloRotulo = QStringLiteral("font-size: 18px; color: %1;").arg(Tema::primaria().name());
  auto* linhaRotulo = new QHBoxLayout;
  linhaRotulo->setSpacing(0);
  _rotulo = new QLabel(_config.titulo, this);
  _rotulo->setTextFormat(Qt::PlainText);
  _rotulo->setStyleSheet(estiloRotulo);
  _asterisco = new QLabel(QStringLiteral("*"), this);
  _asterisco->setStyleSheet(estiloRotulo + QStringLiteral(" margin-left: 3px;"));
  // The asterisk shows only when a validator is configured.
  _asterisco->setVisible(static_cast<bool>(_config.validator));
  linhaRotulo->addWidget(_rotulo);
  linhaRotulo->addWidget(_asterisco);
  linhaRotulo->addStretch(1);
  coluna->addLayout(linhaRotulo);

  _fundo = new QFrame(this);
  _fundo->setObjectName(QStringLiteral("fundoCampo"));
  _fundo->setAttribute(Qt::WA_StyledBackground, true);
  // A disabled or read-only field gets the grey fill; only an enabled, editable field gets the
  // light one.
  _fundo->setStyleSheet(QStringLiteral("#fundoCampo { background: %1; border-radius: 5px; }")
                            .arg(QColor::fromRgba(_config.enabled && !_config.readOnly ? kFundoEditavel : kFundoDesabilitado).name()));
  _fundo->setToolTip(_config.tooltip);
  auto* linhaCampo = new QHBoxLayout(_fundo);
  linhaCampo->setContentsMargins(12, 4, 8, 4);
  // Installed once per process, before the first EditCampo exists.
  static const bool fabrica = [] {
    QAccessible::installFactory(fabricaCampo);
    return true;
  }();
  (void)fabrica;
  _edit = new EditCampo(_fundo);
  // Before anything a screen reader may be told of: its interface follows what can be edited.
  _edit->setEnabled(_config.enabled);
  _edit->setReadOnly(_config.readOnly);
  _edit->setObjectName(QStringLiteral("editCampo"));
  _edit->setFrame(false);
  _edit->setText(_controller->text());
  _edit->setCursorPosition(_controller->cursor());
  _edit->setPlaceholderText(_config.hint);
  // Named by its label, as a screen reader announces it on focus.
  _edit->setAccessibleName(_config.titulo);
  _edit->setEchoMode(_config.obscureText ? QLineEdit::Password : QLineEdit::Normal);
  _edit->setInputMethodHints(_config.keyboardType);
  _edit->setToolTip(_config.tooltip);
  _edit->setMinimumHeight(40);
  _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; font-size: 18px;"
                                      " font-weight: 400; color: black; }"
                                      " QLineEdit:disabled, QLineEdit:read-only { color: %1; }")
                           .arg(Tema::primaria().name()));
  QPalette p = _edit->palette();
  p.setColor(QPalette::PlaceholderText, Tema::terciaria());
  _edit->setPalette(p);
  linhaCampo->addWidget(_edit, 1);
  // The fill shows the field's focus: the edit itself has no edge of its own.
  AnelDeFoco::desenharEm(_edit, _fundo);
  if (_config.suffixIcon != nullptr) linhaCampo->addWidget(_config.suffixIcon);
  coluna->addWidget(_fundo);
  if (_config.focusNode != nullptr) _config.focusNode->anexar(_edit);

  auto* linhaBaixo = new QHBoxLayout;
  _erroRotulo = new QLabel(this);
  _erroRotulo->setObjectName(QStringLiteral("erroCampo"));
  _erroRotulo->setTextFormat(Qt::PlainText);
  _erroRotulo->setWordWrap(true);
  _erroRotulo->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(Tema::erro().name()));
  _erroRotulo->hide();
  _contador = new QLabel(this);
  _contador->setObjectName(QStringLiteral("contadorCampo"));
  _contador->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(Tema::terciaria().name()));
  linhaBaixo->addWidget(_erroRotulo, 1);
  linhaBaixo->addWidget(_contador, 0, Qt::AlignRight | Qt::AlignTop);
  coluna->addLayout(linhaBaixo);
  _atualizarContador();

  connect(_edit, &QLineEdit::textEdited, this, &CampoTextoWidget::_aoEditar);
  // Cursor moves are copied to the controller only while both texts agree. Mid-edit they differ,
  // so a cursor set by the filters is not overwritten. The blocker keeps _aoMudarController from
  // running on this update.
  connect(_edit, &QLineEdit::cursorPositionChanged, this, [this](int, int novo) {
    if (_edit->text() == _controller->text()) {
      const QSignalBlocker b(_controller);
      _controller->setValue(_controller->text(), novo);
      _anterior.cursor = novo;
    }
  });
  // Records whether the selection is collapsed for the next filter run.
  connect(_edit, &QLineEdit::selectionChanged, this, [this] { _anterior.selecaoColapsada = !_edit->hasSelectedText(); });
  connect(_controller, &TextController::changed, this, &CampoTextoWidget::_aoMudarController);
}

// Connected to textEdited, which fires for user edits only, not for setText.
void CampoTextoWidget::_aoEditar(const QString& texto) {
  QList<FiltroEntrada> filtros = _config.inputFormatters;
  // The limit counts the text the filters leave, so a mask added afterwards is never cut.
  if (_config.maxLength) filtros << FiltrosEntrada::limitarTamanho(*_config.maxLength);
  const ValorTexto antes = _anterior;
  // The filters see the last accepted value as "before" and the edit's raw text and cursor as
  // "after". They return the value that is kept.
  const ValorTexto depois = FiltrosEntrada::aplicar(filtros, antes, {texto, _edit->cursorPosition(), true});
  // setText is called only when the filters changed the text, so an unchanged edit keeps its undo
  // history.
  if (depois.texto != _edit->text()) _edit->setText(depois.texto);
  _edit->setCursorPosition(depois.cursor);
  _anterior = depois;
  {
    // Blocked so the controller's change notice does not come back through _aoMudarController
    // mid-edit.
    const QSignalBlocker b(_controller);
    _controller->setValue(depois.texto, depois.cursor);
  }
  _atualizarContador();
  // When the filters give back the old text, no interaction is recorded and neither callback runs.
  if (depois.texto == antes.texto) return;
  _interagiu = true;
  if (_config.onChanged) _config.onChanged(depois.texto);
  // onChanged may have rewritten the text; the check sees the final one.
  if (_config.validator) _mostrarErro(_config.validator(_controller->text()));
}

// Handles changes made through the controller. User edits reach the controller under a blocker, so
// they do not arrive here. Errors appear only after the user has edited, so a field loaded with
// text does not show an error.
void CampoTextoWidget::_aoMudarController() {
  const QString& texto = _controller->text();
  if (_edit->text() != texto) _edit->setText(texto);
  _edit->setCursorPosition(_controller->cursor());
  _anterior = {texto, _controller->cursor(), !_edit->hasSelectedText()};
  _atualizarContador();
  if (_interagiu && _config.validator) _mostrarErro(_config.validator(texto));
}

// nullopt hides the error label and clears the accessible description.
void CampoTextoWidget::_mostrarErro(const std::optional<QString>& erro) {
  _erro = erro;
  _erroRotulo->setText(erro.value_or(QString()));
  _erroRotulo->setVisible(erro.has_value());
  // Announced with the field: without one, Qt describes the field by its hint.
  _edit->setAccessibleDescription(erro.value_or(QString()));
}

// counterText takes priority over the length count. For example, maxLength 10 and the text "abc"
// give "3/10". With neither set, the counter hides.
void CampoTextoWidget::_atualizarContador() {
  if (_config.counterText) {
    _contador->setText(*_config.counterText);
    _contador->setVisible(!_config.counterText->isEmpty());
  } else if (_config.maxLength) {
    _contador->setText(QStringLiteral("%1/%2").arg(_controller->text().size()).arg(*_config.maxLength));
    _contador->setVisible(true);
  } else {
    _contador->hide();
  }
}

// Shows the result whether or not the user has edited. Returns true when no validator is set.
bool CampoTextoWidget::validar() {
  if (!_config.validator) return true;
  _mostrarErro(_config.validator(_controller->text()));
  return !_erro.has_value();
}

// _interagiu is cleared before the text is reset, so _aoMudarController, if setText reports a
// change, does not validate the restored text.
void CampoTextoWidget::redefinir() {
  _interagiu = false;
  _controller->setText(_inicial);
  _mostrarErro(std::nullopt);
}

#include "campo_texto_widget.moc"
