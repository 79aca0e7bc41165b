#pragma once

#include <QString>
#include <QWidget>

class BotaoPadraoWidget;

// The notices after a PIN change: title "PIN", the text, and "Confirmar", which opens the next
// screen from the dialog without closing it (the dialog stays under the new screen). A tap
// outside does not close them. Escape leaves to the PIN screen.
class SenhaAvisoDialog : public QWidget {
  Q_OBJECT
 public:
  const QString& rotaSeguinte() const { return _rota; }
  BotaoPadraoWidget* botaoConfirmar() const { return _botao; }

 protected:
  SenhaAvisoDialog(const QString& texto, const QString& rotaSeguinte, QWidget* parent);
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString _rota;
  BotaoPadraoWidget* _botao;
};

class SenhaHabilitadaDialog : public SenhaAvisoDialog {
  Q_OBJECT
 public:
  explicit SenhaHabilitadaDialog(QWidget* parent = nullptr);
};

class SenhaAtualizadaDialog : public SenhaAvisoDialog {
  Q_OBJECT
 public:
  explicit SenhaAtualizadaDialog(QWidget* parent = nullptr);
};

class SenhaDesabilitadaDialog : public SenhaAvisoDialog {
  Q_OBJECT
 public:
  explicit SenhaDesabilitadaDialog(QWidget* parent = nullptr);
};

// Show the notice on the navigator that holds `context`; they return at once.
void senhaHabilitadaDialog(QWidget* context);
void senhaAtualizadaDialog(QWidget* context);
void senhaDesabilitadaDialog(QWidget* context);
