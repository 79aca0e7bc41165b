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
  _campoAtual = adicionarCampo(criarCampoPin(
      QStringLiteral("PIN atual"), _atual,
      [](const QString& t) -> std::optional<QString> {
        if (t.isEmpty()) return QStringLiteral("PIN atual é obrigatório.");
        return std::nullopt;
      },
      std::nullopt, false));
  _campoPin = adicionarCampo(criarCampoPin(
      QStringLiteral("PIN"), _pin,
      [](const QString& t) -> std::optional<QString> {
        if (t.isEmpty()) return QStringLiteral("PIN é obrigatório.");
        return std::nullopt;
      },
      6, false));
  _campoConfirmar = adicionarCampo(criarCampoPin(
      QStringLiteral("Confirmar PIN"), _confirmarPin,
      [this](const QString& t) -> std::optional<QString> {
        if (t.isEmpty()) return QStringLiteral("Confirmar PIN é obrigatório.");
        if (t != _pin->text()) return QStringLiteral("Os PINs não se coincidem");
        return std::nullopt;
      },
      6, false));
  Async::iniciar(_temSenha());
}

QCoro::Task<void> AtualizarSenhaView::_temSenha() {
  QPointer<AtualizarSenhaView> self(this);
  std::optional<QString> lido;
  try {
    PasswordRoute rota;
    lido = co_await rota.get();
  } catch (const std::exception&) {
    // "Confirmar" reads again and shows the error then.
    co_return;
  }
  if (self) _senha = lido;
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
  std::optional<QString> guardado;
  try {
    PasswordRoute rota;
    guardado = co_await rota.get();
  } catch (const std::exception& e) {
    if (!self) co_return;
    FormularioPin::mostrarErro(this, e);
    definirOcupado(false);
    co_return;
  }
  if (!self) co_return;
  _senha = guardado;
  if (_senha && !_senha->isEmpty() && *_senha != _atual->text()) {
    DialogsRoute::defaultDialog(this, QStringLiteral("O PIN atual está incorreto"));
  } else if (form()->validate()) {
    if (_pin->text() == _confirmarPin->text()) {
      QPointer<Navigator> nav = Navigator::of(this);
      try {
        PasswordRoute rota;
        co_await rota.save(_pin->text());
      } catch (const std::exception& e) {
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
