#pragma once

#include <QObject>
#include <QString>

// The text of a field and its cursor, owned by the screen so that several fields (a wizard's
// steps and its review) can show the same text.
class TextController : public QObject {
  Q_OBJECT
 public:
  explicit TextController(const QString& texto = {}, QObject* parent = nullptr);

  const QString& text() const { return _texto; }
  int cursor() const { return _cursor; }

  // Sets the text with the cursor after its last character.
  void setText(const QString& texto) { setValue(texto, static_cast<int>(texto.size())); }
  void setValue(const QString& texto, int cursor);
  void clear() { setText(QString()); }

 Q_SIGNALS:
  void changed();

 private:
  QString _texto;
  int _cursor = 0;
};

// Keyboard-focus handle of a field, owned by the screen.
class FocusNode : public QObject {
  Q_OBJECT
 public:
  explicit FocusNode(QObject* parent = nullptr) : QObject(parent) {}

  void requestFocus();
  void unfocus();
  bool hasFocus() const;

  // Called by the field that uses this node.
  void anexar(QWidget* alvo);

 private:
  QWidget* _alvo = nullptr;
  QMetaObject::Connection _destruido;
};
