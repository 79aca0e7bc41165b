#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "views/senha/formulario_pin.h"

// "/senha/entrar": the PIN asked at start while a PIN is stored. No frame and no sidebar: the
// window caption in a drag strip at the top and a white card centred in the rest, at most 60 %
// of the window's width and 50 % of its height (more on a short window, as much as its content
// needs, scrolling when even that does not fit). There is no limit on the attempts.
class SenhaEntrarView : public QWidget {
  Q_OBJECT
 public:
  explicit SenhaEntrarView(QWidget* parent = nullptr);

  FormularioPin* cartao() const { return _cartao; }
  CampoTextoWidget* campoPin() const { return _campo; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _confirmar();
  QCoro::Task<void> _comparar();

  FormularioPin* _cartao;
  CampoTextoWidget* _campo;
  TextController* _pin;
};
