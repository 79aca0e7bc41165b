#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/acesso.h"
#include "routes/validacao_acessos_route.h"

class Spinner;

// The app's first screen: the logo, a busy indicator and the status of the start-up checks
// (ValidacaoAcessosRoute). When the checks end it puts the first route in its own place, or a
// fresh start-up screen after an unexpected failure. The window's own close control stays in
// its corner: start-up may wait on the service or an installer for a while.
class SplashScreenView : public QWidget {
  Q_OBJECT
 public:
  explicit SplashScreenView(QWidget* parent = nullptr);

  // Test seam: the services every start-up screen's procedure uses (unset: the app's own).
  static void definirServicos(ValidacaoAcessosRoute::Servicos servicos);

  bool carregando() const { return _carregando; }
  QString status() const { return _status->text(); }
  QColor corStatus() const { return _cor; }
  const QList<Acesso>& acessosComFalha() const;

  void updateProgress(const QString& texto, const QColor& cor);
  // Runs the start-up procedure and hands its outcome on; once per screen.
  QCoro::Task<void> initProcess();

  // The validation error dialog over `context`, awaited: true "try again", false "reset", none
  // when it closed without an answer.
  static QCoro::Task<std::optional<bool>> mostrarErroValidar(QWidget* context, QString mensagem);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _iniciarProcedimento();

  bool _carregando = false;
  bool _exibida = false;
  bool _iniciado = false;
  QLabel* _status;
  QColor _cor;
  Spinner* _spinner;
  std::shared_ptr<ValidacaoAcessosRoute> _procedimento;
};
