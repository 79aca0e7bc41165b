/*
 * Implements the PIN-creation screen: two fields that each require exactly six digits. Confirmar
 * validates them, checks that they match and starts _salvar. _salvar stores the PIN, fires a
 * separate save notification, opens the change screen and shows the enabled notice over it.
 */
#include "views/senha/habilitar_senha_view.h"

#include <QPointer>

#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/password_route.h"
#include "views/senha/senha_dialogs.h"

HabilitarSenhaView::HabilitarSenhaView(QWidget* parent)
    : FormularioPin(FormularioPin::titulo(QStringLiteral("Preencha os campos para criar o PIN")),
                    {QStringLiteral("Você poderá desabilitar esse PIN a qualquer momento.")}, 96, parent) {
  setObjectName(QStringLiteral("HabilitarSenhaView"));
  _pin = new TextController(QString(), this);
  _confirmarPin = new TextController(QString(), this);
  _campoPin = adicionarCampo(
      criarCampoPin(QStringLiteral("PIN"), _pin, regraPin(QStringLiteral("PIN é obrigatório."), true), 6));
  _campoConfirmar = adicionarCampo(criarCampoPin(
      QStringLiteral("Confirmar PIN"), _confirmarPin, regraPin(QStringLiteral("Confirmar PIN é obrigatório."), true, _pin),
      6));
}

void HabilitarSenhaView::confirmar() {
  definirOcupado(true);
  if (form()->validate()) {
    if (_pin->text() == _confirmarPin->text()) {
      // The text is passed by value, so edits made after the click do not change what is saved.
      Async::iniciar(_salvar(_pin->text()));
    } else {
      DialogsRoute::defaultDialog(this, QStringLiteral("As senhas não se coincidem"));
    }
  }
  // Cleared without waiting for the store.
  definirOcupado(false);
}

QCoro::Task<void> HabilitarSenhaView::_salvar(QString pin) {
  QPointer<HabilitarSenhaView> self(this);
  // Taken before the save's await, so navigation still works if this screen is destroyed during
  // the call.
  QPointer<Navigator> nav = Navigator::of(this);
  try {
    PasswordRoute rota;
    co_await rota.save(pin);
  } catch (const std::exception& e) {
    if (self) FormularioPin::mostrarErro(self, e);
    co_return;
  }
  // The notification runs as its own task and is not awaited, so navigation does not wait on it.
  Async::iniciar([]() -> QCoro::Task<void> {
    PasswordRoute rota;
    co_await rota.viewMessageSave();
  }());
  if (!nav) co_return;
  // The change screen is pushed first, so the enabled notice appears over it.
  nav->pushNamed(QStringLiteral("/senha/atualizar"));
  senhaHabilitadaDialog(nav);
}
