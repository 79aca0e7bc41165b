/*
 * Builds the white top bar: a title tab and the minimise/close caption sit in an inner bar, and a
 * drag area wraps that bar so presses reaching it move the window. The drag area records a press
 * and waits for the platform drag distance. It then either hands the move to WindowControl or,
 * when that declines, moves the window itself by the pointer's offset. The caption's icons are
 * drawn at a fixed 32 px, and desenharIconesAntes can draw them ahead on a worker with the same
 * paths and size.
 */
#include "widget/layout/top_bar_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "platform/window_control.h"
#include "routes/navigator.h"
#include "routes/window_manager_route.h"
#include "widget/icones.h"
#include "widget/teclado.h"
#include "widget/tema.h"

CustomDragToMoveAreaWidget::CustomDragToMoveAreaWidget(QWidget* conteudo, QWidget* parent)
    : QWidget(parent), _conteudo(conteudo) {
  setObjectName(QStringLiteral("CustomDragToMoveAreaWidget"));
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(_conteudo);
}

void CustomDragToMoveAreaWidget::mousePressEvent(QMouseEvent* event) {
  // Other buttons get the default handling; only the left button starts tracking.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressionado = true;
  _arrastando = false;
  _moverAqui = false;
  // Pointer and window positions are taken at the press and later moves are measured from them, so
  // the window keeps its offset under the pointer.
  _inicioGlobal = event->globalPosition().toPoint();
  _inicioJanela = window()->pos();
  // Accepting the press keeps the move and release events coming to this widget.
  event->accept();
}

void CustomDragToMoveAreaWidget::mouseMoveEvent(QMouseEvent* event) {
  // Moves without a tracked press, or after the left button was released, are not handled here.
  if (!_pressionado || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  const QPoint delta = event->globalPosition().toPoint() - _inicioGlobal;
  if (!_arrastando) {
    // Below the threshold nothing happens. With a distance of 10, a move of (4, 5) has Manhattan
    // length 9 and is ignored, while (6, 5) gives 11 and starts the drag.
    if (delta.manhattanLength() < QApplication::startDragDistance()) return;
    _arrastando = true;
    // Without a window manager nobody moves the window for us: follow the pointer here.
    _moverAqui = !WindowControl::instancia().iniciarMovimento(this);
  }
  // The new position is the start plus the total offset rather than an increment, so dropped move
  // events cause no drift.
  if (_moverAqui) window()->move(_inicioJanela + delta);
  event->accept();
}

void CustomDragToMoveAreaWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Every flag resets so the next press starts fresh.
  _pressionado = false;
  _arrastando = false;
  _moverAqui = false;
  QWidget::mouseReleaseEvent(event);
}

namespace {
// Shared by the buttons and desenharIconesAntes; drawing ahead only helps when path, size and
// scale match the ones used here.
const QSize kTamanhoBotao(32, 32);
const QString kMinimizar = QStringLiteral("assets/icons/minimizar.svg");
const QString kFechar = QStringLiteral("assets/icons/fechar.svg");

QToolButton* botaoDeImagem(const QString& asset, const QString& nome, const QString& finalidade, QWidget* pai) {
  auto* b = new QToolButton(pai);
  b->setObjectName(nome);
  b->setAccessibleName(finalidade);
  // Drawn once at 32 px and the parent's pixel ratio, matching what desenharIconesAntes prepares.
  b->setIcon(Icones::iconeEm(asset, kTamanhoBotao, pai->devicePixelRatioF()));
  b->setIconSize(kTamanhoBotao);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"
                                  " QToolButton:hover { background: rgba(0, 44, 89, 18); border-radius: 5px; }"));
  return b;
}
}  // namespace

void CustomWindowCaption::desenharIconesAntes(qreal escala) {
  Icones::desenharAntes(kMinimizar, kTamanhoBotao, escala);
  Icones::desenharAntes(kFechar, kTamanhoBotao, escala);
}

CustomWindowCaption::CustomWindowCaption(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CustomWindowCaption"));
  Teclado::marcarMoldura(this, 1);
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(0, 0, 0, 0);
  linha->setSpacing(4);
  linha->addStretch(1);
  _minimizar = botaoDeImagem(kMinimizar, QStringLiteral("minimizar"), QStringLiteral("Minimizar"), this);
  _fecharBotao = botaoDeImagem(kFechar, QStringLiteral("fechar"), QStringLiteral("Fechar"), this);
  _minimizar->setToolTip(QStringLiteral("Minimizar"));
  _fecharBotao->setToolTip(QStringLiteral("Fechar"));
  linha->addWidget(_minimizar);
  linha->addWidget(_fecharBotao);
  connect(_minimizar, &QToolButton::clicked, this, [this] { WindowControl::instancia().minimizar(this); });
  // Close does not close the window directly; it goes through the closing screen.
  connect(_fecharBotao, &QToolButton::clicked, this, [this] { _fechar(); });
}

void CustomWindowCaption::_fechar() { WindowManagerRoute::abrirTelaDeFechamento(this); }

TopBarWidget::TopBarWidget(const QString& titulo, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TopBarWidget"));
  auto* barra = new QWidget;
  barra->setObjectName(QStringLiteral("barraSuperior"));
  // Needed for the stylesheet background to be painted on a plain QWidget.
  barra->setAttribute(Qt::WA_StyledBackground, true);
  barra->setStyleSheet(QStringLiteral("#barraSuperior { background: white; }"));
  auto* linha = new QHBoxLayout(barra);
  linha->setContentsMargins(16, 10, 12, 0);
  linha->setSpacing(0);

  _aba = new QLabel(titulo, barra);
  _aba->setObjectName(QStringLiteral("abaTitulo"));
  // Plain text, so the title shows literally.
  _aba->setTextFormat(Qt::PlainText);
  // The tab takes the surface colour of the content below it, so it reads as part of the page
  // under the white bar.
  _aba->setStyleSheet(QStringLiteral("#abaTitulo { background: %1; color: %2; font-size: 18px; font-weight: bold;"
                                     " padding: 12px 28px; border-top-left-radius: 5px;"
                                     " border-top-right-radius: 5px; }")
                          .arg(Tema::superficie().name(), Tema::primaria().name()));
  // Bottom alignment and a zero bottom margin let the tab meet the content below; the caption
  // stays at the top.
  linha->addWidget(_aba, 0, Qt::AlignBottom);
  linha->addStretch(1);
  _caption = new CustomWindowCaption(barra);
  linha->addWidget(_caption, 0, Qt::AlignTop);

  // The drag area gets the inner bar as its content: presses the tab or empty bar do not take
  // reach the area and drag the window, while the caption's buttons keep their own.
  _area = new CustomDragToMoveAreaWidget(barra, this);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(_area);
}
