/*
 * Builds one white support card with a tinted icon, a bold title, a body of text pieces, an
 * optional extra widget and an optional button. A single plain piece becomes one word-wrapped
 * label. Otherwise each piece gets its own widget in a row: plain labels, labels that run an
 * action on click, and, for a piece with both an image and an action, a focusable copy button.
 * Every icon is recoloured to the primary colour through tingido.
 */
#include "views/suporte/item_suporte_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "widget/icones.h"
#include "widget/tema.h"

namespace {

// A label that runs an action when clicked.
class RotuloTocavel : public QLabel {
 public:
  RotuloTocavel(std::function<void()> acao, QWidget* parent) : QLabel(parent), _acao(std::move(acao)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The action runs only when the left button is released inside the label, so a press dragged
    // off the label does nothing. The base handler still runs.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _acao) _acao();
    QLabel::mouseReleaseEvent(e);
  }

 private:
  std::function<void()> _acao;
};

QPixmap tingido(const QString& asset, int lado, qreal escala, const QColor& cor) {
  QPixmap p = Icones::imagem(asset, QSize(lado, lado), escala);
  // A null pixmap, for example from an asset that is not found, is returned as is without painting
  // on it.
  if (p.isNull()) return p;
  QPainter pintor(&p);
  // SourceIn keeps the icon's alpha and replaces its colour: every opaque pixel takes cor and
  // transparent pixels stay transparent.
  pintor.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // The fill rectangle is the pixmap's size divided by escala. At escala 2 a 72×72 pixmap gives a
  // 36×36 rectangle, which covers the image when its pixel ratio is escala.
  pintor.fillRect(QRect(QPoint(0, 0), p.size() / escala), cor);
  return p;
}

}  // namespace

ItemSuporteWidget::ItemSuporteWidget(QString titulo, QList<PedacoTexto> textos, QString icone,
                                     std::optional<QString> textoBotao, std::function<void()> acao, QWidget* extra,
                                     QWidget* parent)
    : QWidget(parent), _titulo(std::move(titulo)) {
  setObjectName(QStringLiteral("ItemSuporteWidget"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#ItemSuporteWidget { background: white; border-radius: 5px; }"));
  const QString cor = Tema::primaria().name();
  auto* linha = new QHBoxLayout(this);
  linha->setContentsMargins(24, 20, 24, 20);
  linha->setSpacing(20);
  auto* imagem = new QLabel(this);
  imagem->setPixmap(tingido(icone, 36, devicePixelRatioF(), Tema::primaria()));
  linha->addWidget(imagem, 0, Qt::AlignTop);

  auto* coluna = new QVBoxLayout;
  coluna->setSpacing(8);
  auto* rotuloTitulo = new QLabel(_titulo, this);
  rotuloTitulo->setObjectName(QStringLiteral("tituloItemSuporte"));
  rotuloTitulo->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: %1;").arg(cor));
  coluna->addWidget(rotuloTitulo);

  const QString estilo = QStringLiteral("font-size: 16px; color: %1;").arg(cor);
  // The single-label path needs exactly one piece with no action and no image. Two pieces, or one
  // clickable piece, go to the row instead.
  if (textos.size() == 1 && !textos.first().aoTocar && textos.first().imagem.isEmpty()) {
    auto* l = new QLabel(textos.first().texto, this);
    l->setObjectName(QStringLiteral("textoItemSuporte"));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(estilo + (textos.first().negrito ? QStringLiteral(" font-weight: bold;") : QString()));
    coluna->addWidget(l);
  } else {
    auto* pedacos = new QHBoxLayout;
    pedacos->setSpacing(0);
    for (const PedacoTexto& p : textos) {
      if (p.aoTocar && !p.imagem.isEmpty()) {
        // A picture that acts is a button: a Tab stop, pressed by Space and Return, and a
        // button for assistive technology.
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("botaoCopiarSuporte"));
        b->setAccessibleName(QStringLiteral("Copiar ") + _titulo);
        b->setToolTip(QStringLiteral("Copiar"));
        b->setIcon(QIcon(tingido(p.imagem, 18, devicePixelRatioF(), Tema::primaria())));
        b->setIconSize(QSize(18, 18));
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px;"
                                        " margin-left: 6px; }"));
        // The piece's action is copied into the lambda, so the button does not depend on the
        // textos list after construction.
        connect(b, &QToolButton::clicked, this, [acao = p.aoTocar] { acao(); });
        pedacos->addWidget(b);
        continue;
      }
      // A piece with an action but no image becomes a clickable label; a piece with neither
      // becomes a plain label.
      QLabel* l = p.aoTocar ? new RotuloTocavel(p.aoTocar, this) : new QLabel(this);
      l->setObjectName(QStringLiteral("pedacoItemSuporte"));
      if (!p.imagem.isEmpty()) {
        l->setPixmap(tingido(p.imagem, 18, devicePixelRatioF(), Tema::primaria()));
        l->setContentsMargins(6, 0, 0, 0);
      } else {
        l->setTextFormat(Qt::PlainText);
        // Leading and trailing blanks of a piece are kept, as the text runs on across pieces.
        l->setText(p.texto);
        l->setStyleSheet(estilo + (p.negrito ? QStringLiteral(" font-weight: bold;") : QString()));
      }
      pedacos->addWidget(l);
    }
    // The trailing stretch packs the pieces to the left, so the text reads as one run.
    pedacos->addStretch(1);
    coluna->addLayout(pedacos);
  }
  if (extra != nullptr) {
    // The extra widget is reparented to the card, so it is deleted together with the card.
    extra->setParent(this);
    coluna->addWidget(extra);
  }
  // The button is made only when both a text and an action are given. If either is missing there
  // is no button and _botao is not set here.
  if (textoBotao && acao) {
    auto* b = new QPushButton(*textoBotao, this);
    b->setObjectName(QStringLiteral("botaoItemSuporte"));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                    " font-size: 15px; font-weight: 600; padding: 8px 16px; }"
                                    " QPushButton:hover { background: %2; }")
                         .arg(Tema::secundaria().name(), Tema::secundaria().darker(110).name()));
    connect(b, &QPushButton::clicked, this, [acao] { acao(); });
    _botao = b;
    coluna->addWidget(b, 0, Qt::AlignLeft);
  }
  // A stretch factor of 1 gives the text column all the width left after the icon.
  linha->addLayout(coluna, 1);
}
