/*
 * TextController holds a text and a clamped cursor and emits changed only when either one really
 * changes. FocusNode forwards focus calls to the widget attached to it and forgets that widget
 * when it is destroyed.
 */
#include "widget/form/text_controller.h"

#include <QWidget>
#include <algorithm>

TextController::TextController(const QString& texto, QObject* parent)
    : QObject(parent), _texto(texto), _cursor(static_cast<int>(texto.size())) {}

void TextController::setValue(const QString& texto, int cursor) {
  // The cursor is clamped to the text: setValue("abc", 10) stores 3.
  cursor = std::clamp(cursor, 0, static_cast<int>(texto.size()));
  if (texto == _texto && cursor == _cursor) return;
  _texto = texto;
  _cursor = cursor;
  Q_EMIT changed();
}

void FocusNode::anexar(QWidget* alvo) {
  // Dropping the old connection stops a previous target's destruction from clearing the new
  // target.
  disconnect(_destruido);
  _alvo = alvo;
  // Clearing on destroyed makes each call afterwards a no-op instead of touching a deleted widget.
  if (_alvo != nullptr) _destruido = connect(_alvo, &QObject::destroyed, this, [this] { _alvo = nullptr; });
}

void FocusNode::requestFocus() {
  if (_alvo != nullptr) _alvo->setFocus(Qt::OtherFocusReason);
}

void FocusNode::unfocus() {
  if (_alvo != nullptr) _alvo->clearFocus();
}

bool FocusNode::hasFocus() const { return _alvo != nullptr && _alvo->hasFocus(); }
