#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

// The closing screen ("/splashscreen/fechando"): the logo and a status line while the app
// decides how to close. After its first frame it runs the close flow: the window takes the
// closing size, and a close request goes to the window, which ends the app. With a diagnostics
// run still going, the in-progress dialog opens instead; once it is answered the screens the
// closing screen was opened over come back at the working size, and when the run is to go on
// ("Manter aplicativo aberto") the app goes to the tray where the desktop has one.
class Navigator;

class FechandoSplashView : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kFechando = "Fechando…";
  static constexpr const char* kFinalizando = "Finalizando…";
  static constexpr const char* kEncerrando = "Encerrando recursos…";

  // The diagnostics in-progress dialog, shown over `context` and not awaited. Its two buttons
  // are the diagnostics screens' own: "Enviar diagnóstico" ends the run early
  // (WidgetUpdateRoute::finisihDiagnosticsModel) and closes it, "Manter aplicativo aberto"
  // only closes it.
  using DialogoEmAndamento = std::function<void(QWidget* context)>;
  // Plug point for the diagnostics screens; until one is set the flow logs that none exists.
  static void definirDiagnosticoEmAndamentoDialog(DialogoEmAndamento dialogo);

  explicit FechandoSplashView(QWidget* parent = nullptr);

  QString status() const { return _status->text(); }
  QCoro::Task<void> fechar();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _definirStatus(const char* texto);
  // Waits, without blocking, until the route `dialogo` of navigator `n` is closed (at once
  // without one), then leaves this screen.
  void _aguardarResposta(Navigator* n, QPointer<QWidget> dialogo);
  void _depoisDaResposta(Navigator* n);

  bool _iniciado = false;
  // The diagnostics run's stage when the question was shown.
  int _etapaAoPerguntar = -1;
  QLabel* _status;
};
