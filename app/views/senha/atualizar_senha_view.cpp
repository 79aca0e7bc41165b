/*
 * Implements the PIN-change screen. The constructor adds the current, new and confirmation fields
 * to the shared PIN card and starts a background read of the stored PIN. Pressing Confirmar runs
 * _atualizar, which validates, reads the PIN again, compares the current one, checks that both new
 * entries match and saves through PasswordRoute. The button shows its spinner until that work
 * ends.
 */
#include "views/senha/atualizar_senha_view.h"

#include <QPointer>

#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/password_route.h"
#include "views/senha/senha_dialogs.h"

AtualizarSenhaView::AtualizarSenhaView(QWidget* parent)
    : FormularioPin(FormularioPin::titulo(QStringLiteral("Preencha os campos para atualizar o PIN")), {}, 75, parent) {
  setObjectName(QStringLiteral("AtualizarSenhaView"));
  _atual = new TextController(QString(), this);
  _pin = new TextController(QString(), this);
  _confirmarPin = new TextController(QString(), this);
  _campoAtual = adicionarCampo(criarCampoPin(QStringLiteral("PIN atual"), _atual,
                                             regraPin(QStringLiteral("PIN atual é obrigatório."), false), std::nullopt));
  _campoPin = adicionarCampo(
      criarCampoPin(QStringLiteral("PIN"), _pin, regraPin(QStringLiteral("PIN é obrigatório."), false), 6));
  _campoConfirmar = adicionarCampo(criarCampoPin(
      QStringLiteral("Confirmar PIN"), _confirmarPin,
      regraPin(QStringLiteral("Confirmar PIN é obrigatório."), false, _pin), 6));
  Async::iniciar(_temSenha());
}

QCoro::Task<void> AtualizarSenhaView::_temSenha() {
  QPointer<AtualizarSenhaView> self(this);
  // A store error shows at "Confirmar", which reads again.
  const auto lido = co_await lerPinGuardado(nullptr);
  // self guards against a screen destroyed during the read. A failed read (outer none) leaves
  // _senha as it was.
  if (self && lido) _senha = *lido;
}

void AtualizarSenhaView::confirmar() { Async::iniciar(_atualizar()); }

QCoro::Task<void> AtualizarSenhaView::_atualizar() {
  QPointer<AtualizarSenhaView> self(this);
  definirOcupado(true);
  if (!form()->validate()) {
    definirOcupado(false);
    co_return;
  }
  // Read now, not at start: a "Confirmar" before the first read ended must not take the PIN as unset.
  const auto lido = co_await lerPinGuardado(self.data());
  // After the await the screen may be gone; then nothing of it is touched and the spinner is not
  // reset.
  if (!self) co_return;
  if (!lido) {
    definirOcupado(false);
    co_return;
  }
  _senha = *lido;
  // An unset or empty stored PIN skips the comparison, so any current text passes. For example,
  // stored 1234 with 1235 typed opens the incorrect-PIN dialog.
  if (_senha && !_senha->isEmpty() && *_senha != _atual->text()) {
    DialogsRoute::defaultDialog(this, QStringLiteral("O PIN atual está incorreto"));
  } else if (form()->validate()) {
    if (_pin->text() == _confirmarPin->text()) {
      // Taken before the save's await, so the success notice can still reach the navigator if this
      // screen is destroyed meanwhile.
      QPointer<Navigator> nav = Navigator::of(this);
      try {
        PasswordRoute rota;
        co_await rota.save(_pin->text());
      } catch (const std::exception& e) {
        // A failed save keeps the screen, shows the store's message and frees the button, skipping
        // the success notice.
        if (self) FormularioPin::mostrarErro(self, e);
        if (self) definirOcupado(false);
        co_return;
      }
      if (nav) senhaAtualizadaDialog(nav);
    } else {
      DialogsRoute::defaultDialog(this, QStringLiteral("Os PINs não se coincidem"));
    }
  }
  if (self) definirOcupado(false);
}
