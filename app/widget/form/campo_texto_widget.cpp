#include "widget/form/campo_texto_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "widget/anel_foco.h"
#include "widget/tema.h"

CampoTextoWidget::CampoTextoWidget(Config config, QWidget* parent)
    : CampoFormulario(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("CampoTextoWidget"));
  _controller = _config.controller != nullptr ? _config.controller : new TextController(QString(), this);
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
  _asterisco->setVisible(static_cast<bool>(_config.validator));
  linhaRotulo->addWidget(_rotulo);
  linhaRotulo->addWidget(_asterisco);
  linhaRotulo->addStretch(1);
  coluna->addLayout(linhaRotulo);

  _fundo = new QFrame(this);
  _fundo->setObjectName(QStringLiteral("fundoCampo"));
  _fundo->setAttribute(Qt::WA_StyledBackground, true);
  _fundo->setStyleSheet(QStringLiteral("#fundoCampo { background: %1; border-radius: 5px; }")
                            .arg(QColor::fromRgba(_config.enabled && !_config.readOnly ? kFundoEditavel : kFundoDesabilitado).name()));
  _fundo->setToolTip(_config.tooltip);
  auto* linhaCampo = new QHBoxLayout(_fundo);
  linhaCampo->setContentsMargins(12, 4, 8, 4);
  _edit = new QLineEdit(_fundo);
  _edit->setObjectName(QStringLiteral("editCampo"));
  _edit->setFrame(false);
  _edit->setText(_controller->text());
  _edit->setCursorPosition(_controller->cursor());
  _edit->setPlaceholderText(_config.hint);
  // Named by its label, as a screen reader announces it on focus.
  _edit->setAccessibleName(_config.titulo);
  _edit->setEchoMode(_config.obscureText ? QLineEdit::Password : QLineEdit::Normal);
  _edit->setEnabled(_config.enabled);
  _edit->setReadOnly(_config.readOnly);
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
  connect(_edit, &QLineEdit::cursorPositionChanged, this, [this](int, int novo) {
    if (_edit->text() == _controller->text()) {
      const QSignalBlocker b(_controller);
      _controller->setValue(_controller->text(), novo);
      _anterior.cursor = novo;
    }
  });
  connect(_edit, &QLineEdit::selectionChanged, this, [this] { _anterior.selecaoColapsada = !_edit->hasSelectedText(); });
  connect(_controller, &TextController::changed, this, &CampoTextoWidget::_aoMudarController);
}

void CampoTextoWidget::_aoEditar(const QString& texto) {
  QList<FiltroEntrada> filtros = _config.inputFormatters;
  // The limit counts the text the filters leave, so a mask added afterwards is never cut.
  if (_config.maxLength) filtros << FiltrosEntrada::limitarTamanho(*_config.maxLength);
  const ValorTexto antes = _anterior;
  const ValorTexto depois = FiltrosEntrada::aplicar(filtros, antes, {texto, _edit->cursorPosition(), true});
  if (depois.texto != _edit->text()) _edit->setText(depois.texto);
  _edit->setCursorPosition(depois.cursor);
  _anterior = depois;
  {
    const QSignalBlocker b(_controller);
    _controller->setValue(depois.texto, depois.cursor);
  }
  _atualizarContador();
  if (depois.texto == antes.texto) return;
  _interagiu = true;
  if (_config.onChanged) _config.onChanged(depois.texto);
  // onChanged may have rewritten the text; the check sees the final one.
  if (_config.validator) _mostrarErro(_config.validator(_controller->text()));
}

void CampoTextoWidget::_aoMudarController() {
  const QString& texto = _controller->text();
  if (_edit->text() != texto) _edit->setText(texto);
  _edit->setCursorPosition(_controller->cursor());
  _anterior = {texto, _controller->cursor(), !_edit->hasSelectedText()};
  _atualizarContador();
  if (_interagiu && _config.validator) _mostrarErro(_config.validator(texto));
}

void CampoTextoWidget::_mostrarErro(const std::optional<QString>& erro) {
  _erro = erro;
  _erroRotulo->setText(erro.value_or(QString()));
  _erroRotulo->setVisible(erro.has_value());
  // Announced with the field: without one, Qt describes the field by its hint.
  _edit->setAccessibleDescription(erro.value_or(QString()));
}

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

bool CampoTextoWidget::validar() {
  if (!_config.validator) return true;
  _mostrarErro(_config.validator(_controller->text()));
  return !_erro.has_value();
}

void CampoTextoWidget::redefinir() {
  _interagiu = false;
  _controller->setText(_inicial);
  _mostrarErro(std::nullopt);
}
