#pragma once

#include <QLabel>
#include <QStackedWidget>
#include <QWidget>

#include "routes/dialogs_route.h"

class BotaoPadraoWidget;

// The content of the access-validation error dialog. Normal mode: the title, the message and
// "Tentar novamente" (the callback gets true) above "Redefinir acessos", which asks for
// confirmation; "Confirmar" there forgets every removed access ("app:blackList") and the
// callback gets false. Either answer closes the dialog.
class ErroValidarAcessoWidget : public QWidget {
  Q_OBJECT
 public:
  ErroValidarAcessoWidget(DialogsRoute::CallbackErroValidar callback, const QString& mensagem,
                          QWidget* parent = nullptr);

  static QWidget* criar(DialogsRoute::CallbackErroValidar callback, const QString& mensagem) {
    return new ErroValidarAcessoWidget(std::move(callback), mensagem);
  }

  bool confirmando() const { return _paginas->currentIndex() == 1; }
  BotaoPadraoWidget* botaoTentarNovamente() const { return _tentar; }
  BotaoPadraoWidget* botaoRedefinir() const { return _redefinir; }
  BotaoPadraoWidget* botaoCancelar() const { return _cancelar; }
  BotaoPadraoWidget* botaoConfirmar() const { return _confirmar; }

 private:
  QCoro::Task<void> _responder(bool tentarNovamente);

  DialogsRoute::CallbackErroValidar _callback;
  QStackedWidget* _paginas;
  BotaoPadraoWidget* _tentar;
  BotaoPadraoWidget* _redefinir;
  BotaoPadraoWidget* _cancelar;
  BotaoPadraoWidget* _confirmar;
  bool _respondido = false;
};
