/*
 * Builds the app's alert cards from a title label, an optional text label and one button, and
 * shows them through the Navigator found from a context widget; `mostrar` pushes a card and
 * `fechar` removes it with a result. Each button's click is connected with the card as its context
 * object, so the connection goes away with the card. The callback dialog runs its callback only
 * after its own close succeeded. The access-validation dialog has no layout of its own: it shows
 * whatever the factory stored by `definirConteudoErroValidar` builds, so that factory must be set
 * before the dialog is asked for.
 */
#include "routes/dialogs_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "widget/tema.h"

namespace {

// A function-local static, so every call shares one factory, created empty on first use; while it
// stays empty `erroValidarAccessoDialog` throws.
DialogsRoute::ConteudoErroValidar& conteudoErroValidar() {
  static DialogsRoute::ConteudoErroValidar f;
  return f;
}

// Throwing here, not returning null, makes every show path fail with ErroApp when the context has
// no navigator.
Navigator* navegador(QWidget* context) {
  Navigator* n = Navigator::of(context);
  if (n == nullptr) throw ErroApp(QStringLiteral("DialogsRoute: nenhum navegador para mostrar o diálogo"));
  return n;
}

// Title, optional text and one "OK" button, laid out as the app's alert dialogs.
QWidget* alerta(const QString& titulo, const QString& texto, QPushButton** ok,
                const QString& botaoOk = QStringLiteral("OK")) {
  // The card starts between 280 and 560 px wide; the title measurement below narrows that lower
  // bound.
  auto* corpo = new QWidget;
  corpo->setObjectName(QStringLiteral("alertaPadrao"));
  corpo->setMinimumWidth(280);
  corpo->setMaximumWidth(560);
  auto* coluna = new QVBoxLayout(corpo);
  coluna->setContentsMargins(24, 24, 24, 20);
  coluna->setSpacing(16);
  // Polishing applies the label's style sheet (22 px bold), so the metrics below measure the font
  // the title is drawn in and not the default one.
  QWidget* rotulo = DialogsRoute::titulo(titulo);
  // A short title stays on one line; a long one wraps at the widest card.
  rotulo->ensurePolished();
  // Title advance plus the 24 + 24 side margins plus 4 px slack. For example, a 200 px title gives
  // 252, raised to 280; a 600 px title gives 652, cut to 560, and the label wraps.
  const int natural = rotulo->fontMetrics().horizontalAdvance(titulo) + 48 + 4;
  corpo->setMinimumWidth(std::clamp(natural, 280, 560));
  coluna->addWidget(rotulo);
  if (!texto.isEmpty()) coluna->addWidget(DialogsRoute::texto(texto));
  auto* botoes = new QHBoxLayout;
  botoes->addStretch(1);
  // `botao` always creates a QPushButton, so the cast holds.
  auto* botao = static_cast<QPushButton*>(DialogsRoute::botao(botaoOk));
  botoes->addWidget(botao);
  coluna->addLayout(botoes);
  *ok = botao;
  return corpo;
}

// Keeps the callback (and what it captured) in the coroutine's frame while it runs: the dialog
// that held it is deleted meanwhile.
QCoro::Task<void> executar(DialogsRoute::Callback callback) { co_await callback(); }

}  // namespace

QWidget* DialogsRoute::titulo(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setObjectName(QStringLiteral("tituloDialogo"));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  // The colour is written into the style sheet when the label is built.
  l->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  return l;
}

QWidget* DialogsRoute::texto(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setObjectName(QStringLiteral("textoDialogo"));
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  return l;
}

QWidget* DialogsRoute::botao(const QString& texto) {
  auto* b = new QPushButton(texto);
  b->setObjectName(QStringLiteral("botaoDialogo"));
  b->setCursor(Qt::PointingHandCursor);
  // The hover background is the secondary colour passed through QColor::darker with factor 110.
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-size: 16px; border: none;"
                                  " border-radius: 5px; padding: 8px 20px; min-width: 64px; }"
                                  " QPushButton:hover { background: %2; }")
                       .arg(Tema::secundaria().name(), Tema::secundaria().darker(110).name()));
  return b;
}

ResultadoRota DialogsRoute::mostrar(QWidget* context, QWidget* conteudo) {
  // The result completes with whatever value `fechar` passes for this card.
  return navegador(context)->pushDialog(conteudo, false);
}

bool DialogsRoute::fechar(QWidget* dentroDoDialogo, const QVariant& resultado) {
  Navigator* n = Navigator::of(dentroDoDialogo);
  // False when there is no navigator or it refuses the removal; callers use this so that a click
  // that does not close the card does nothing more.
  return n != nullptr && n->remove(dentroDoDialogo, resultado);
}

void DialogsRoute::defaultDialog(QWidget* context, const QString& mensagem) { defaultDialog(context, mensagem, {}); }

void DialogsRoute::defaultDialog(QWidget* context, const QString& mensagem, const QString& texto) {
  QPushButton* ok = nullptr;
  QWidget* corpo = alerta(mensagem, texto, &ok);
  QObject::connect(ok, &QPushButton::clicked, corpo, [corpo] { fechar(corpo); });
  // Not awaited, so the caller returns while the dialog is still showing.
  mostrar(context, corpo);
}

QCoro::Task<void> DialogsRoute::avisoDialog(QWidget* context, const QString& titulo, const QString& texto,
                                            const QString& botao) {
  QPushButton* ok = nullptr;
  QWidget* corpo = alerta(titulo, texto, &ok, botao);
  QObject::connect(ok, &QPushButton::clicked, corpo, [corpo] { fechar(corpo); });
  co_await mostrar(context, corpo);
}

QCoro::Task<void> DialogsRoute::defaultCallbackDialog(QWidget* context, Callback callback) {
  QPushButton* ok = nullptr;
  QWidget* corpo = alerta(QStringLiteral("Atenção"),
                          QStringLiteral("Não é possível iniciar os testes,\nfaremos as verificações novamente."), &ok);
  QObject::connect(ok, &QPushButton::clicked, corpo, [corpo, callback = std::move(callback)] {
    // A click that fails to close the card returns here, so the callback starts at most once per
    // actual close.
    if (!fechar(corpo)) return;
    // The callback is copied into the coroutine frame because this lambda, which owns it, is
    // destroyed with the card; the task is started without waiting for it.
    if (callback) Async::iniciar(executar(callback));
  });
  co_await mostrar(context, corpo);
}

void DialogsRoute::definirConteudoErroValidar(ConteudoErroValidar fabrica) { conteudoErroValidar() = std::move(fabrica); }

QCoro::Task<void> DialogsRoute::erroValidarAccessoDialog(QWidget* context, CallbackErroValidar callback,
                                                         const QString& mensagem) {
  if (!conteudoErroValidar()) throw ErroApp(QStringLiteral("DialogsRoute: conteúdo do erro de validação não definido"));
  // The callback is moved into the factory, which owns it from here on.
  co_await mostrar(context, conteudoErroValidar()(std::move(callback), mensagem));
}
