#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
class WidgetUpdateRoute;

// The notice that a diagnostics run is still going, shown by the closing flow as an in-window
// dialog: it hides and shows again with the window, and a tap outside it does nothing.
// "Enviar diagnóstico" ends the run early (its report starts) and closes the dialog;
// "Manter aplicativo aberto" only closes it. Should the screens under it be replaced while the
// window is away in the tray, taking it with them unanswered, it opens again when the window
// shows, as long as the run is still going. Once the run is over (finished or forgotten) the
// notice is no longer true and closes by itself.
class DiagnosticoEmAndamentoDialog : public QWidget {
  Q_OBJECT
 public:
  explicit DiagnosticoEmAndamentoDialog(QWidget* parent = nullptr);

  // Follows `estado`: closes this dialog once its run is over.
  void acompanhar(WidgetUpdateRoute* estado);
  // Closes this dialog when the run of the state it follows is over; true when it did.
  bool fecharSeTerminou();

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
  QPointer<WidgetUpdateRoute> _estado;
};

// Shows the dialog on the navigator of `context` (nullptr: the app's navigator); does not wait.
void diagnosticoEmAndamentoDialog(QWidget* context);
