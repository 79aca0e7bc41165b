/*
 * Builds the notices shown after a PIN is created, changed or removed. SenhaAvisoDialog lays out
 * the title, text and Confirmar button and keeps the route that Confirmar pushes. The three
 * subclasses fix the text and the route. The free functions hand a new instance to
 * DialogsRoute::mostrar and return at once.
 */
#include "views/senha/senha_dialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/tema.h"

SenhaAvisoDialog::SenhaAvisoDialog(const QString& texto, const QString& rotaSeguinte, QWidget* parent)
    : QWidget(parent), _rota(rotaSeguinte) {
  setObjectName(QStringLiteral("SenhaAvisoDialog"));
  setMinimumWidth(360);
  auto* coluna = new QVBoxLayout(this);
  coluna->setContentsMargins(24, 24, 24, 20);
  coluna->setSpacing(16);
  const QString cor = Tema::primaria().name();
  auto* titulo = new QLabel(QStringLiteral("PIN"), this);
  titulo->setObjectName(QStringLiteral("tituloAvisoPin"));
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500; color: %1;").arg(cor));
  coluna->addWidget(titulo);
  auto* conteudo = new QLabel(texto, this);
  conteudo->setObjectName(QStringLiteral("textoAvisoPin"));
  conteudo->setTextFormat(Qt::PlainText);
  conteudo->setWordWrap(true);
  conteudo->setAlignment(Qt::AlignCenter);
  conteudo->setStyleSheet(QStringLiteral("font-size: 20px; color: %1;").arg(cor));
  coluna->addWidget(conteudo);
  _botao = new BotaoPadraoWidget(
      std::nullopt,
      [this] {
        // Navigator::of may return null, for example when the dialog is not under a navigator;
        // then the click does nothing.
        if (Navigator* n = Navigator::of(this)) n->pushNamed(_rota);
      },
      QStringLiteral("Confirmar"), this);
  coluna->addWidget(_botao, 0, Qt::AlignHCenter);
}

void SenhaAvisoDialog::keyPressEvent(QKeyEvent* event) {
  // Escape goes back, not on: after a PIN was removed, not into the form that sets a new one.
  if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->accept();
    if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/senha"));
    return;
  }
  // Every other key goes to the base handler.
  QWidget::keyPressEvent(event);
}

SenhaHabilitadaDialog::SenhaHabilitadaDialog(QWidget* parent)
    : SenhaAvisoDialog(QStringLiteral("PIN habilitado com sucesso"), QStringLiteral("/senha"), parent) {}

SenhaAtualizadaDialog::SenhaAtualizadaDialog(QWidget* parent)
    : SenhaAvisoDialog(QStringLiteral("PIN atualizado com sucesso"), QStringLiteral("/senha"), parent) {}

SenhaDesabilitadaDialog::SenhaDesabilitadaDialog(QWidget* parent)
    : SenhaAvisoDialog(QStringLiteral("PIN desabilitado com sucesso"), QStringLiteral("/senha/habilitar"), parent) {}

// Each call gives DialogsRoute::mostrar a new dialog and drops the returned task without awaiting
// it.
void senhaHabilitadaDialog(QWidget* context) { DialogsRoute::mostrar(context, new SenhaHabilitadaDialog); }
void senhaAtualizadaDialog(QWidget* context) { DialogsRoute::mostrar(context, new SenhaAtualizadaDialog); }
void senhaDesabilitadaDialog(QWidget* context) { DialogsRoute::mostrar(context, new SenhaDesabilitadaDialog); }
