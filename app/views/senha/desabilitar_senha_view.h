#pragma once

#include <qcoro/qcorotask.h>

#include "views/senha/formulario_pin.h"

// "/senha/desabilitar": removes the stored PIN once the typed one matches it.
class DesabilitarSenhaView : public FormularioPin {
  Q_OBJECT
 public:
  explicit DesabilitarSenhaView(QWidget* parent = nullptr);

  CampoTextoWidget* campoPin() const { return _campoPin; }
  // "Preencha o campo para " + "Desabilitar" in the error colour + " seu PIN".
  static QString textoTitulo();

 protected:
  void confirmar() override;

 private:
  QCoro::Task<void> _remover();

  TextController* _pin;
  CampoTextoWidget* _campoPin;
};
