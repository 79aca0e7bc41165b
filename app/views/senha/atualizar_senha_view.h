#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "views/senha/formulario_pin.h"

// "/senha/atualizar": changes the PIN. The current PIN must match the stored one, which is read
// when "Confirmar" is pressed (a PIN stored while the screen was open still counts); with none
// stored any current PIN text is taken. The new PIN may have one to six digits.
class AtualizarSenhaView : public FormularioPin {
  Q_OBJECT
 public:
  explicit AtualizarSenhaView(QWidget* parent = nullptr);

  CampoTextoWidget* campoAtual() const { return _campoAtual; }
  CampoTextoWidget* campoPin() const { return _campoPin; }
  CampoTextoWidget* campoConfirmar() const { return _campoConfirmar; }

 protected:
  void confirmar() override;

 private:
  QCoro::Task<void> _temSenha();
  QCoro::Task<void> _atualizar();

  // The stored PIN as last read (at start, then at each "Confirmar").
  std::optional<QString> _senha;
  TextController* _atual;
  TextController* _pin;
  TextController* _confirmarPin;
  CampoTextoWidget* _campoAtual;
  CampoTextoWidget* _campoPin;
  CampoTextoWidget* _campoConfirmar;
};
