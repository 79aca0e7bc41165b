/*
 * Builds the PIN settings page as a stacked layout of three bodies: a spinner, a card for a set
 * PIN that offers to change or disable it, and a card for no PIN that offers to enable one. The
 * constructor shows the spinner and starts an asynchronous read of the stored PIN. When the read
 * returns, _verificaSenha sets _carregando and _senhaDefinida, and _mostrar picks the body from
 * them. The buttons on both cards push named routes on the navigator found from the card.
 */
#include "views/senha/senha_view.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "infra/async.h"
#include "routes/navigator.h"
#include "views/senha/formulario_pin.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/spinner.h"
#include "widget/icones.h"
#include "widget/tema.h"

namespace {

QLabel* imagem(const QString& asset, int lado, QWidget* parent) {
  auto* l = new QLabel(parent);
  // The image is drawn at the parent's device pixel ratio, so it stays sharp on a high-density
  // screen; lado sets both width and height.
  l->setPixmap(Icones::imagem(asset, QSize(lado, lado), parent->devicePixelRatioF()));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QLabel* paragrafo(const QString& texto, QWidget* parent) {
  auto* l = new QLabel(texto, parent);
  // Plain text format: the paragraph strings are shown as written and never read as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  return l;
}

// A cor of std::nullopt keeps the button's default colour; the disable button passes Tema::erro().
BotaoPadraoWidget* botaoPara(const QString& texto, const QString& rota, std::optional<QColor> cor, QWidget* parent) {
  auto* b = new BotaoPadraoWidget(
      cor,
      [parent, rota] {
        if (Navigator* n = Navigator::of(parent)) n->pushNamed(rota);
      },
      texto, parent);
  b->setMinimumWidth(220);
  return b;
}

QVBoxLayout* cartao(QWidget* corpo) { return FormularioPin::cartaoBranco(corpo, 64); }

}  // namespace

SenhaIndexHabilitadaWidgett::SenhaIndexHabilitadaWidgett(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SenhaIndexHabilitadaWidgett"));
  QVBoxLayout* coluna = cartao(this);
  // The card's children are parented to the widget that the returned column lays out.
  QWidget* c = coluna->parentWidget();
  // The stretches above the image and below the title keep the content vertically centred on the
  // card.
  coluna->addStretch(1);
  coluna->addWidget(imagem(QStringLiteral("assets/icons/Senha verde.svg"), 120, c));
  coluna->addWidget(FormularioPin::titulo(QStringLiteral("Você já está com um PIN definido para o aplicativo Cloud")));
  coluna->addStretch(1);
  auto* botoes = new QHBoxLayout;
  botoes->setSpacing(16);
  botoes->addStretch(1);
  botoes->addWidget(botaoPara(QStringLiteral("Atualizar seu PIN"), QStringLiteral("/senha/atualizar"), std::nullopt, c));
  botoes->addWidget(botaoPara(QStringLiteral("Desabilitar o PIN"), QStringLiteral("/senha/desabilitar"), Tema::erro(), c));
  botoes->addStretch(1);
  coluna->addLayout(botoes);
}

SenhaIndexDesabilitadaWidget::SenhaIndexDesabilitadaWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SenhaIndexDesabilitadaWidget"));
  QVBoxLayout* coluna = cartao(this);
  QWidget* c = coluna->parentWidget();
  coluna->addStretch(1);
  coluna->addWidget(imagem(QStringLiteral("assets/icons/Senha 2.svg"), 96, c));
  coluna->addWidget(FormularioPin::titulo(QStringLiteral("Deseja habilitar a proteção por PIN?")));
  coluna->addWidget(paragrafo(
      QStringLiteral("Ao habilitar a opção de PIN, somente será possível abrir o aplicativo Cloud digitando-o na sua "
                     "abertura. O PIN ficará gravado apenas no seu computador, e não vinculado ao seu acesso à Nuvem."),
      c));
  coluna->addWidget(paragrafo(QStringLiteral("Você poderá desabilitar esse PIN a qualquer momento."), c));
  coluna->addWidget(paragrafo(QStringLiteral("Atenção! Caso o PIN seja perdido, será necessário reinstalar e "
                                             "configurar o aplicativo através do nosso suporte."),
                              c));
  coluna->addSpacing(8);
  coluna->addWidget(botaoPara(QStringLiteral("Habilitar um PIN"), QStringLiteral("/senha/habilitar"), std::nullopt, c), 0,
                    Qt::AlignHCenter);
  coluna->addStretch(1);
}

SenhaView::SenhaView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SenhaView"));
  // Widgets are selected by pointer, so their order in the stack does not matter. The first
  // _mostrar runs while _carregando is still true, so the spinner shows first.
  _pilha = new QStackedLayout(this);
  _espera = new QWidget(this);
  _espera->setObjectName(QStringLiteral("esperaSenha"));
  auto* centro = new QVBoxLayout(_espera);
  centro->addWidget(new Spinner(Tema::primaria(), 36, _espera), 0, Qt::AlignCenter);
  _habilitada = new SenhaIndexHabilitadaWidgett(this);
  _desabilitada = new SenhaIndexDesabilitadaWidget(this);
  _pilha->addWidget(_espera);
  _pilha->addWidget(_habilitada);
  _pilha->addWidget(_desabilitada);
  _mostrar();
  // The read goes on after the constructor returns.
  Async::iniciar(_verificaSenha());
}

QCoro::Task<void> SenhaView::_verificaSenha() {
  QPointer<SenhaView> self(this);
  const auto lido = co_await lerPinGuardado(self.data());
  // self guards against the page being destroyed during the await. A failed read, where the outer
  // optional is empty, leaves the spinner on view.
  if (!self || !lido) co_return;
  _carregando = false;
  // An empty inner optional means no PIN is stored. An empty stored string also counts as no PIN,
  // so the enable card shows.
  _senhaDefinida = *lido && !(*lido)->isEmpty();
  _mostrar();
  // Its buttons show only now: the focus goes to the first of them.
  if (Navigator* n = Navigator::of(this)) n->reverFoco(this);
}

void SenhaView::_mostrar() {
  // Loading takes precedence: while _carregando is true the spinner shows, even if _senhaDefinida
  // is set.
  _pilha->setCurrentWidget(_carregando ? _espera : _senhaDefinida ? _habilitada : _desabilitada);
}
