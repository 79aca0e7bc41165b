/*
 * Gives the start-up and closing screens one shared look. montar builds a screen's column down to
 * the logo, status creates the status label, and mostrarStatus changes that label's text and
 * colour. desenharAntes prepares the same logo asset and size that montar later requests.
 */
#include "views/splashscreen/tela_inicial.h"

#include <QHBoxLayout>

#include "widget/icones.h"
#include "widget/layout/top_bar_widget.h"
#include "widget/tema.h"

namespace {

const QString kLogo = QStringLiteral("assets/logotipo.png");
const QSize kTamanhoLogo(300, 173);

}  // namespace

namespace TelaInicial {

void desenharAntes(qreal escala) {
  Icones::desenharAntes(kLogo, kTamanhoLogo, escala);
  CustomWindowCaption::desenharIconesAntes(escala);
}

QVBoxLayout* montar(QWidget* tela) {
  tela->setAttribute(Qt::WA_StyledBackground, true);
  // The selector matches the screen's object name, so only the screen itself gets the background
  // and its children do not. The name must therefore be set before montar is called.
  tela->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(tela->objectName(), Tema::superficie().name()));
  auto* coluna = new QVBoxLayout(tela);
  coluna->setContentsMargins(12, 10, 12, 24);
  coluna->setSpacing(0);

  // The caption drags the window and holds its minimise and close controls.
  auto* caption = new CustomWindowCaption;
  coluna->addWidget(new CustomDragToMoveAreaWidget(caption, tela));
  coluna->addStretch(2);

  auto* logo = new QLabel(tela);
  logo->setObjectName(QStringLiteral("logotipo"));
  logo->setFixedSize(kTamanhoLogo);
  logo->setPixmap(Icones::imagem(kLogo, kTamanhoLogo, tela->devicePixelRatioF()));
  coluna->addWidget(logo, 0, Qt::AlignHCenter);
  coluna->addSpacing(36);
  return coluna;
}

QLabel* status(QWidget* pai) {
  auto* l = new QLabel(pai);
  l->setObjectName(QStringLiteral("status"));
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  l->setMinimumHeight(24);
  // The label starts empty and white until the screen writes its first status.
  mostrarStatus(l, QString(), Qt::white);
  return l;
}

void mostrarStatus(QLabel* rotulo, const QString& texto, const QColor& cor) {
  rotulo->setText(texto);
  // The whole style sheet is replaced on each call, so the colour always follows the latest text.
  rotulo->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(cor.name()));
}

}  // namespace TelaInicial
