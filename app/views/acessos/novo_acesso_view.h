#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "routes/cryptography_model.h"
#include "widget/step_by_step/step_by_step_wizard_widget.h"

class WidgetUpdateRoute;

// The nine steps of the new-access wizard: welcome, company document, access token, user name,
// review, success and three error steps (any failure, Tesselink client missing, Spoolhaven
// print product missing). Built once per screen, with the controllers of its three fields.
class StepByStepWizardRoute {
 public:
  static constexpr int kErroTesselink = 101;
  static constexpr int kErroSpoolhaven = 102;
  static constexpr int kLarguraFiguraConclusao = 75;

  StepByStepWizardRoute();

  // The step list with the review showing every field of the earlier steps, in a wizard that
  // registers with `registro` (the app's own registration when none is given).
  StepByStepWizardWidget* addAccess(StepByStepWizardWidget::Registro registro = {});

  QList<StepByStepWizardModel> steps;

  // The field checks.
  static std::optional<QString> validarDocumento(const QString& texto);
  static std::optional<QString> validarToken(const QString& texto);
  static std::optional<QString> validarNome(const QString& texto);
};

// Registers this computer's new access with the service and applies the answer.
class RegistroNovoAcesso {
 public:
  // The review step's registration: sends the document (letters and digits only), the token,
  // the trimmed user name, the device validator, the app version and the Ids of the loaded
  // accesses not removed on this computer; on an answer that reports success, applies its
  // connection data (postProcess). None for a refusal or any failure. When the answer was
  // stored and the registration still fails (101, 102 or an error), the connection data of
  // before the call goes back (none: removed) and `estado` reloads, so the store and the
  // screens agree and no access that worked is lost.
  static QCoro::Task<std::optional<int>> iniciarConexaoCloud(QPointer<WidgetUpdateRoute> estado,
                                                             QList<std::shared_ptr<Field>> campos);

  // Decrypts and reads the connection data (it must hold "Acessos"), stores the Remote Desktop
  // credentials, reloads `estado`, and when an access uses the Quorix client requires the
  // Tesselink client (else 101) and the Spoolhaven print product (else 102). 0 when all is
  // well; throws ErroApp when the data cannot be read or a credential cannot be stored.
  static QCoro::Task<int> postProcess(CryptographyModel model, QPointer<WidgetUpdateRoute> estado);

  // The registration a wizard runs: iniciarConexaoCloud with its navigator's state.
  static StepByStepWizardWidget::Registro registro();
};

// The screen of "/novo-acesso": the new-access wizard.
class NovoAcessoView : public QWidget {
  Q_OBJECT
 public:
  explicit NovoAcessoView(StepByStepWizardWidget::Registro registro = {}, QWidget* parent = nullptr);

  // The whole page: this view inside the frame titled "Novo acesso".
  static QWidget* pagina();

  StepByStepWizardWidget* wizard() const { return _wizard; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // What was typed in a wizard left unfinished on the same navigator (through the sidebar, say)
  // is not lost: this wizard starts with it.
  void _retomarDigitado();

  StepByStepWizardRoute _route;
  StepByStepWizardWidget* _wizard;
  bool _retomado = false;
};
