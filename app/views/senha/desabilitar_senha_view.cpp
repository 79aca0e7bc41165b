/*
 * Implements the PIN-removal screen: one PIN field on the shared card. Confirmar validates it and
 * starts _remover. _remover reads the stored PIN and compares it with the typed one, then removes
 * it through PasswordRoute and shows the disabled notice.
 */
#include "views/senha/desabilitar_senha_view.h"

#include <QLabel>
#include <QPointer>

#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/password_route.h"
#include "views/senha/senha_dialogs.h"
#include "widget/tema.h"

QString DesabilitarSenhaView::textoTitulo() {
  return QStringLiteral("Preencha o campo para <span style=\"color: %1;\">Desabilitar</span> seu PIN")
      .arg(Tema::erro().name());
}

DesabilitarSenhaView::DesabilitarSenhaView(QWidget* parent)
    : FormularioPin(
          [] {
            auto* l = static_cast<QLabel*>(FormularioPin::titulo(textoTitulo()));
            l->setTextFormat(Qt::RichText);
            return l;
          }(),
          {}, 96, parent) {
  setObjectName(QStringLiteral("DesabilitarSenhaView"));
  _pin = new TextController(QString(), this);
  _campoPin = adicionarCampo(criarCampoPin(
QStringLiteral("PIN"), _pin, regraPin(QStringLiteral("PIN é obrigatório."), false), 6));
}

void DesabilitarSenhaView::confirmar() {
  definirOcupado(true);
  if (form()->validate()) Async::iniciar(_remover());
  // Cleared at once: the read goes on by itself.
  definirOcupado(false);
}

QCoro::Task<void> DesabilitarSenhaView::_remover() {
  QPointer<DesabilitarSenhaView> self(this);
  // Taken before any await, so the notice can reach the navigator even if this screen is destroyed
  // during the calls.
  QPointer<Navigator> nav = Navigator::of(this);
  const auto lido = co_await lerPinGuardado(self.data());
  // An outer none means the read failed and its error was already shown.
  if (!self || !lido) co_return;
  // No stored PIN counts as a wrong PIN here, so nothing is removed unless a stored value matches
  // exactly.
  if (!*lido || **lido != _pin->text()) {
    DialogsRoute::defaultDialog(this, QStringLiteral("O PIN atual está incorreto"));
    co_return;
  }
  try {
    PasswordRoute rota;
    co_await rota.remove();
  } catch (const std::exception& e) {
    // The screen stays after a failed removal, and no notice is shown.
    if (self) FormularioPin::mostrarErro(self, e);
    co_return;
  }
  if (nav) senhaDesabilitadaDialog(nav);
}
