#pragma once

#include <qcoro/qcorotask.h>

#include "views/senha/formulario_pin.h"

// "/senha/habilitar": creates the PIN (exactly six digits, typed twice). Once stored, the
// change screen opens with the notice "PIN habilitado com sucesso" over it.
class HabilitarSenhaView : public FormularioPin {
  Q_OBJECT
 public:
  explicit HabilitarSenhaView(QWidget* parent = nullptr);

  CampoTextoWidget* campoPin() const { return _campoPin; }
  CampoTextoWidget* campoConfirmar() const { return _campoConfirmar; }

 protected:
  void confirmar() override;

 private:
  QCoro::Task<void> _salvar(QString pin);

  TextController* _pin;
  TextController* _confirmarPin;
  CampoTextoWidget* _campoPin;
  CampoTextoWidget* _campoConfirmar;
};
