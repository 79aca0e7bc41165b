#pragma once

#include <QFrame>
#include <QWidget>

// A dialog route: a dimming barrier over the whole navigator with a white card, radius 5, in
// its centre holding the dialog's content. It takes every mouse press, so what lies below
// cannot be used while it is open. Assistive technology sees it as a dialog (an alert when it
// only tells something and has one button to take it in) named by its first text, the rest of
// its texts as its description and as the description of its buttons.
class DialogoSobreposto : public QWidget {
  Q_OBJECT
 public:
  DialogoSobreposto(QWidget* conteudo, bool barrierDismissible, QWidget* parent = nullptr);

  QFrame* cartao() const { return _cartao; }
  QWidget* conteudo() const { return _conteudo; }
  bool barrierDismissible() const { return _dispensavel; }

  // The texts shown, in reading order: the first names the dialog, the others describe it.
  QStringList textos() const;
  // A message: one button and nothing to fill in.
  bool alerta() const;

  // Colour of the barrier (black at 54 %).
  static constexpr QRgb kBarreira = 0x8A000000;

 Q_SIGNALS:
  // A press on the barrier of a dismissible dialog.
  void dispensado();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QFrame* _cartao;
  QWidget* _conteudo;
  bool _dispensavel;
};
