#pragma once

#include <QWidget>

class QPushButton;

// The notice that a diagnostics run is still going, shown by the closing flow as an in-window
// dialog: it hides and shows again with the window, and a tap outside it does nothing.
// "Enviar diagnóstico" ends the run early (its report starts) and closes the dialog;
// "Manter aplicativo aberto" only closes it. Should the screens under it be replaced while the
// window is away in the tray, taking it with them unanswered, it opens again when the window
// shows, as long as the run is still going.
class DiagnosticoEmAndamentoDialog : public QWidget {
  Q_OBJECT
 public:
  explicit DiagnosticoEmAndamentoDialog(QWidget* parent = nullptr);

  QPushButton* enviar() const { return _enviar; }
  QPushButton* manter() const { return _manter; }

  // Ends the run of the app-wide state this dialog is shown on, then closes this dialog only.
  void _enviarDiagnostico();

 Q_SIGNALS:
  // One of the two buttons was pressed.
  void respondido();

 private:
  QPushButton* _enviar;
  QPushButton* _manter;
};

// Shows the dialog on the navigator of `context` (nullptr: the app's navigator); does not wait.
void diagnosticoEmAndamentoDialog(QWidget* context);
