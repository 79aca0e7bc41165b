#include "views/senha/senha_entrar_view.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "infra/async.h"
#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "widget/layout/top_bar_widget.h"
#include "widget/tema.h"

namespace {

class CartaoEntrada : public FormularioPin {
 public:
  CartaoEntrada(std::function<void()> aoConfirmar, QWidget* parent)
      : FormularioPin(FormularioPin::titulo(QStringLiteral("Acesse através de seu PIN")), {}, 64, parent),
        _aoConfirmar(std::move(aoConfirmar)) {
    // The card itself is the white card here: no margin around it.
    layout()->setContentsMargins(0, 0, 0, 0);
  }
  using FormularioPin::adicionarCampo;
  using FormularioPin::definirOcupado;

 protected:
  void confirmar() override { _aoConfirmar(); }

 private:
  std::function<void()> _aoConfirmar;
};

}  // namespace

SenhaEntrarView::SenhaEntrarView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SenhaEntrarView"));
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(0, 0, 0, 0);
  coluna->setSpacing(0);
  coluna->addWidget(new CustomDragToMoveAreaWidget(new CustomWindowCaption, this));

  auto* cartao = new CartaoEntrada([this] { _confirmar(); }, this);
  _cartao = cartao;
  _pin = new TextController(QString(), this);
  _campo = cartao->adicionarCampo(criarCampoPin(
QStringLiteral("PIN"), _pin, regraPin(QStringLiteral("PIN é obrigatório."), false), 6));
  coluna->addStretch(1);
  coluna->addWidget(_cartao, 0, Qt::AlignCenter);
  coluna->addStretch(1);
}

void SenhaEntrarView::resizeEvent(QResizeEvent* event) {
  // Half the window, or as much as the card's content asks for when that is more (a short
  // screen): its field is never squashed, and it scrolls only when the window is shorter still.
  int altura = height() / 2;
  const int legenda = layout()->itemAt(0) != nullptr ? layout()->itemAt(0)->sizeHint().height() : 0;
  if (auto* rolagem = _cartao->findChild<QScrollArea*>(); rolagem != nullptr && rolagem->widget() != nullptr)
    altura = std::max(altura, std::min(rolagem->widget()->sizeHint().height(), height() - legenda));
  _cartao->setMaximumSize(width() * 6 / 10, altura);
  _cartao->resize(_cartao->maximumSize());
  QWidget::resizeEvent(event);
}

void SenhaEntrarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Tema::superficie());
}

void SenhaEntrarView::_confirmar() {
  auto* cartao = static_cast<CartaoEntrada*>(_cartao);
  cartao->definirOcupado(true);
  if (_cartao->form()->validate()) Async::iniciar(_comparar());
  // Cleared at once: the read goes on by itself.
  cartao->definirOcupado(false);
}

QCoro::Task<void> SenhaEntrarView::_comparar() {
  QPointer<SenhaEntrarView> self(this);
  const auto lido = co_await lerPinGuardado(self.data());
  if (!self || !lido) co_return;
  const std::optional<QString>& guardado = *lido;
  // The text in the field when the stored PIN arrives is what counts.
  if (guardado && *guardado == _pin->text()) {
    if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/acessos"));
  } else {
    DialogsRoute::defaultDialog(this, QStringLiteral("PIN inválido"));
  }
}
