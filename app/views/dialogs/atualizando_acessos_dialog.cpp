/*
 * Runs the accesses update in a dialog that has no button of its own. The constructor shows the
 * title and a refresh picture, then starts updateProcess through a zero-delay timer. updateProcess
 * builds a ValidacaoAcessosRoute in update mode, routing its validation and keychain errors to
 * dialogs, and waits for it. Afterwards it either closes itself or opens the new-access wizard,
 * then shows "Acessos atualizados". The services come from one static slot that definirServicos
 * replaces, so they apply to every later dialog.
 */
#include "views/dialogs/atualizando_acessos_dialog.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "routes/navigation_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/splashscreen/splash_screen_view.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/icones.h"
#include "widget/tema.h"
#include "widget/teclado.h"

namespace {

constexpr int kAlturaCaixa = 100;

ValidacaoAcessosRoute::Servicos& servicosAtuais() {
  static ValidacaoAcessosRoute::Servicos s;
  return s;
}

// 60 % of the window's width.
int larguraCaixa(const QWidget* context) {
  const QWidget* janela = context != nullptr ? context->window() : nullptr;
  // A 1000 px wide window gives 600; without a window the width falls back to 600.
  return janela != nullptr ? janela->width() * 6 / 10 : 600;
}

QLabel* textoCaixa(const QString& texto, int largura) {
  auto* l = new QLabel(texto);
  l->setObjectName(QStringLiteral("textoAtualizacao"));
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  l->setFixedSize(largura, kAlturaCaixa);
  l->setStyleSheet(QStringLiteral("font-size: 20px; color: %1; background: white;").arg(Tema::primaria().name()));
  return l;
}

}  // namespace

void AtualizandoAcessosDialog::definirServicos(ValidacaoAcessosRoute::Servicos servicos) {
  servicosAtuais() = std::move(servicos);
}

AtualizandoAcessosDialog::AtualizandoAcessosDialog(QString origem, QWidget* parent)
    : QWidget(parent), _origem(std::move(origem)) {
  setObjectName(QStringLiteral("AtualizandoAcessosDialog"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(16, 16, 16, 24);
  QLabel* texto = textoCaixa(QStringLiteral("Atualização de acessos"), larguraCaixa(NavigationRoute::context()));
  // Nothing to press while it runs: the focus waits on the progress text, which a screen reader
  // reads, not on the dialog's whole unnamed area.
  Teclado::marcarEspera(texto);
  coluna->addWidget(texto, 0, Qt::AlignHCenter);
  auto* icone = new QLabel(this);
  icone->setObjectName(QStringLiteral("iconeAtualizar"));
  icone->setPixmap(Icones::imagem(QStringLiteral("assets/icons/Atualizar.svg"), QSize(64, 64), devicePixelRatioF()));
  coluna->addWidget(icone, 0, Qt::AlignHCenter);
  // The procedure starts with the dialog, once it sits in the navigator.
  QPointer<AtualizandoAcessosDialog> self(this);
  // The zero timer lets the constructor return and the dialog be placed before the procedure looks
  // up its navigator; the QPointer skips the start if the dialog is destroyed first.
  QTimer::singleShot(0, this, [self] {
    if (self) Async::iniciar(self->updateProcess());
  });
}

QCoro::Task<void> AtualizandoAcessosDialog::updateProcess() {
  QPointer<AtualizandoAcessosDialog> self(this);
  Navigator* n = Navigator::of(this);
  WidgetUpdateRoute* estado = n != nullptr ? n->estado() : nullptr;
  ValidacaoAcessosRoute::Interface interface;
  // If the dialog is gone the error is answered with no value instead of opening a dialog over a
  // destroyed widget.
  interface.erroValidar = [self](QString mensagem) -> QCoro::Task<std::optional<bool>> {
    if (!self) co_return std::nullopt;
    co_return co_await SplashScreenView::mostrarErroValidar(self, std::move(mensagem));
  };
  interface.erroChaveiro = [self](QString mensagem) -> QCoro::Task<void> {
    if (self)
      co_await DialogsRoute::avisoDialog(self, QString::fromUtf8(ValidacaoAcessosRoute::kTituloChaveiro), mensagem,
                                         QStringLiteral("OK"));
  };
  auto procedimento = std::make_shared<ValidacaoAcessosRoute>(ValidacaoAcessosRoute::Modo::Atualizacao, estado,
                                                              std::move(interface), servicosAtuais());
  co_await procedimento->updateProcess();
  // The dialog may have been closed while the procedure ran; nothing below may touch it then.
  if (!self) co_return;
  _terminado = true;
  Navigator* nav = Navigator::of(self);
  if (nav == nullptr) co_return;
  // Nothing could be read: no update to announce.
  if (procedimento->falhaDoChaveiro()) {
    DialogsRoute::fechar(self);
    co_return;
  }
  // From "/acessos" with no access left, the wizard is pushed and this dialog stays open beneath
  // it; otherwise the dialog closes.
  if (_origem == QLatin1String("/acessos") && estado != nullptr && estado->acessos().isEmpty()) {
    nav->pushNamed(QStringLiteral("/novo-acesso"));
  } else {
    DialogsRoute::fechar(self);
  }
  // Reached on both branches above, so the confirmation shows whether the dialog was closed or the
  // wizard opened.
  acessosAtualizadosDialog(nav);
}

AcessoAtualizadosDialog::AcessoAtualizadosDialog(int largura, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AcessoAtualizadosDialog"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(16, 16, 16, 20);
  coluna->addWidget(textoCaixa(QStringLiteral("Acessos atualizados"), largura), 0, Qt::AlignHCenter);
  auto* confirmar = new BotaoPadraoWidget(std::nullopt, [this] { DialogsRoute::fechar(this); },
                                          QStringLiteral("Confirmar"));
  confirmar->setObjectName(QStringLiteral("botaoConfirmar"));
  coluna->addWidget(confirmar, 0, Qt::AlignHCenter);
}

void atualizandoAcessosDialog(QWidget* context) {
  // The route name of the screen under `context` becomes the dialog's origin, which updateProcess
  // compares with "/acessos".
  DialogsRoute::mostrar(context, new AtualizandoAcessosDialog(NavigationRoute::nomeDaRota(context)));
}

void acessosAtualizadosDialog(QWidget* context) {
  DialogsRoute::mostrar(context, new AcessoAtualizadosDialog(larguraCaixa(context)));
}
