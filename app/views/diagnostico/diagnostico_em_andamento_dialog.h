#pragma once

#include <QWidget>

class QPushButton;

// The notice that a diagnostics run is still going, shown by the closing flow as an in-window
// dialog: it hides and shows again with the window, and a tap outside it does nothing.
// "Enviar diagnóstico" ends the run early (its report starts) and closes the dialog;
// "Manter aplicativo aberto" only closes it.
class DiagnosticoEmAndamentoDialog : public QWidget {
  Q_OBJECT
 public:
  explicit DiagnosticoEmAndamentoDialog(QWidget* parent = nullptr);

  QPushButton* enviar() const { return _enviar; }
  QPushButton* manter() const { return _manter; }

  // Ends the run of the app-wide state this dialog is shown on, then closes this dialog only.
  void _enviarDiagnostico();

 private:
  QPushButton* _enviar;
  QPushButton* _manter;
};

// Shows the dialog on the navigator of `context` (nullptr: the app's navigator); does not wait.
void diagnosticoEmAndamentoDialog(QWidget* context);
