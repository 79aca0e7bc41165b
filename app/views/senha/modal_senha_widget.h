#pragma once

#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "widget/form/campo_texto_widget.h"
#include "widget/form/form.h"

// The password dialog of the advanced access (420 wide): the caller's title, message and confirm
// caption over a "Senha" field. The service decides: the dialog closes with true once it has
// accepted the typed password, "Cancelar" closes it with false, and any other answer (refused,
// empty, failed call) shows "Senha incorreta." and keeps it open.
class ModalSenhaWidget : public QWidget {
  Q_OBJECT
 public:
  ModalSenhaWidget(QString title, QString message, QString confirmLabel, QWidget* parent = nullptr);

  // Shows the dialog on the navigator of `context`, not closed by a tap outside, and gives its
  // result (false when it is removed another way).
  static QCoro::Task<bool> mostrar(QWidget* context, QString title, QString message, QString confirmLabel);

  CampoTextoWidget* campoSenha() const { return _campo; }
  QToolButton* botaoOlho() const { return _olho; }
  QLabel* rotuloErro() const { return _erroRotulo; }
  QWidget* botaoConfirmar() const { return _confirmar; }
  QWidget* botaoCancelar() const { return _cancelar; }
  const std::optional<QString>& erro() const { return _erro; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<void> _validar();
  void _mostrarErro(std::optional<QString> erro);
  void _alternarOlho();

  Form* _form;
  TextController* _senha;
  CampoTextoWidget* _campo;
  QToolButton* _olho;
  QLabel* _erroRotulo;
  QWidget* _confirmar;
  QWidget* _cancelar;
  bool _oculto = true;
  std::optional<QString> _erro;
};
