/*
 * Shows a failed access validation with two pages in a stacked widget: the message with "Tentar
 * novamente" and "Redefinir acessos", and a confirmation with "Cancelar" and "Confirmar". Retrying
 * answers the callback with true; confirming first removes the black-list entry from the secure
 * store, then answers false. _responder lets only one answer through per dialog, then closes it.
 */
#include "views/dialogs/erro_validar_acesso_widget.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "infra/async.h"
#include "platform/secure_store.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/icones.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

QLabel* rotulo(const QString& texto, const char* nome, const QString& estilo) {
  auto* l = new QLabel(texto);
  l->setObjectName(QString::fromLatin1(nome));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet(estilo.arg(Tema::primaria().name()));
  return l;
}

QLabel* titulo(const QString& texto) {
  return rotulo(texto, "tituloErroValidar", QStringLiteral("font-size: 24px; font-weight: bold; color: %1;"));
}

QLabel* texto(const QString& t) { return rotulo(t, "textoErroValidar", QStringLiteral("font-size: 16px; color: %1;")); }

// "Tentar novamente" with the refresh picture before it.
QWidget* legendaComIcone(const QString& t) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  auto* icone = new QLabel;
  icone->setPixmap(Icones::imagem(QStringLiteral("assets/icons/recarregar.svg"), QSize(20, 20), w->devicePixelRatioF()));
  l->addWidget(icone);
  auto* rot = new QLabel(t);
  rot->setTextFormat(Qt::PlainText);
  l->addWidget(rot);
  return w;
}

}  // namespace

ErroValidarAcessoWidget::ErroValidarAcessoWidget(DialogsRoute::CallbackErroValidar callback, const QString& mensagem,
                                                 QWidget* parent)
    : QWidget(parent), _callback(std::move(callback)) {
  setObjectName(QStringLiteral("ErroValidarAcessoWidget"));
  setMinimumWidth(420);
  setMaximumWidth(560);
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(24, 24, 24, 20);
  _paginas = new QStackedWidget(this);
  raiz->addWidget(_paginas);

  auto* normal = new QWidget;
  auto* c1 = new QVBoxLayout(normal);
  c1->setContentsMargins(0, 0, 0, 0);
  c1->setSpacing(16);
  c1->addWidget(titulo(QStringLiteral("Erro ao validar acessos")));
  c1->addWidget(texto(mensagem));
  // The caption is a widget holding the refresh picture and the text, not a plain string.
  _tentar = new BotaoPadraoWidget(
      std::nullopt, [this] { Async::iniciar(_responder(true)); }, legendaComIcone(QStringLiteral("Tentar novamente")));
  _tentar->setObjectName(QStringLiteral("botaoTentarNovamente"));
  _redefinir = new BotaoPadraoWidget(
      Tema::erro(), [this] { _paginas->setCurrentIndex(1); }, QStringLiteral("Redefinir acessos"));
  _redefinir->setObjectName(QStringLiteral("botaoRedefinirAcessos"));
  c1->addWidget(_tentar);
  c1->addWidget(_redefinir);
  _paginas->addWidget(normal);

  auto* confirmacao = new QWidget;
  auto* c2 = new QVBoxLayout(confirmacao);
  c2->setContentsMargins(0, 0, 0, 0);
  c2->setSpacing(16);
  c2->addWidget(titulo(QStringLiteral("Confirmação")));
  c2->addWidget(texto(QStringLiteral("Deseja realmente redefinir os acessos do Cloud NORVALE? Isso irá excluir os "
                                     "acessos com erros do seu sistema.")));
  auto* linha = new QHBoxLayout;
  // Goes back to the first page without answering.
  _cancelar = new BotaoPadraoWidget(Tema::erro(), [this] { _paginas->setCurrentIndex(0); }, QStringLiteral("Cancelar"));
  _cancelar->setObjectName(QStringLiteral("botaoCancelar"));
  Teclado::marcarCancelar(_cancelar);
  _confirmar = new BotaoPadraoWidget(std::nullopt, [this] { Async::iniciar(_responder(false)); },
                                     QStringLiteral("Confirmar"));
  _confirmar->setObjectName(QStringLiteral("botaoConfirmar"));
  Teclado::marcarPrincipal(_confirmar);
  linha->addWidget(_cancelar);
  linha->addWidget(_confirmar);
  c2->addLayout(linha);
  c2->addStretch(1);
  _paginas->addWidget(confirmacao);
}

QCoro::Task<void> ErroValidarAcessoWidget::_responder(bool tentarNovamente) {
  // One answer per dialog, whatever is pressed meanwhile.
  if (_respondido) co_return;
  _respondido = true;
  QPointer<ErroValidarAcessoWidget> self(this);
  // Copied to a local so the call after the awaits does not read a member of a widget that may be
  // gone by then.
  const DialogsRoute::CallbackErroValidar callback = _callback;
  try {
    const QString chave = QString::fromUtf8(SecureStore::kBlackList);
    // Only a reset removes the stored entry; a retry skips straight to the callback.
    if (!tentarNovamente) co_await SecureStore::padrao().remove(chave);
  } catch (...) {
    // A failed removal re-arms the dialog, if it still exists, so another press can try again; the
    // exception still travels on to the caller.
    if (self) _respondido = false;
    throw;
  }
  if (callback) co_await callback(tentarNovamente);
  // Closed only after the callback has finished, and only if the widget survived it.
  if (self) DialogsRoute::fechar(self);
}
