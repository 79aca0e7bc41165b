/*
 * Builds the result screen of a diagnostics report: a white card holding a picture chosen by the
 * error flag, the title, the report's text and a "Fechar" button that pushes the diagnostics
 * notice route. The success picture is scaled to 75 wide, keeping the drawing's proportions, and
 * tinted with the primary colour. The error picture keeps its own colours. On each resize the
 * card's minimum height follows the window's height, so the card fills most of the window and the
 * trailing stretch takes what is left.
 */
#include "views/diagnostico/diagnostico_finalizado_view.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "routes/navigator.h"
#include "views/diagnostico/partes_diagnostico.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/icones.h"
#include "widget/tema.h"

namespace {

// Width in logical pixels of the result picture, and also the label's fixed width, so the picture
// never sits in a wider label.
constexpr int kLarguraIcone = 75;

// The success picture drawn in the primary colour whatever colours the file has.
QPixmap tingida(QPixmap imagem, const QColor& cor) {
  // A null pixmap is returned unchanged, since there is nothing to paint on.
  if (imagem.isNull()) return imagem;
  QPainter p(&imagem);
  // SourceIn keeps each pixel's alpha and takes the colour from the fill, so transparent areas
  // stay transparent and every drawn pixel becomes `cor`.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(imagem.rect(), cor);
  return imagem;
}

}  // namespace

DiagnosticoFinalizadoView::DiagnosticoFinalizadoView(QString title, QString text, bool error, QWidget* parent)
    : QWidget(parent), _error(error) {
  setObjectName(QStringLiteral("DiagnosticoFinalizadoView"));
  auto* externo = new QVBoxLayout(this);
  externo->setContentsMargins(24, 20, 24, 20);
  _cartao = PartesDiagnostico::cartaoBranco("cartaoFinalizado", this);
  externo->addWidget(_cartao);
  externo->addStretch(1);

  auto* coluna = new QVBoxLayout(_cartao);
  coluna->setContentsMargins(40, 40, 40, 32);
  coluna->setSpacing(16);
  _icone = new QLabel(_cartao);
  _icone->setObjectName(QStringLiteral("iconeFinalizado"));
  const qreal escala = devicePixelRatioF();
  const QString asset = QString::fromUtf8(_error ? kIconeErro : kIconeSucesso);
  // 75 wide, as high as the drawing's own proportions give.
  QSize tamanho(kLarguraIcone, kLarguraIcone);
  const QSize natural = QSvgRenderer(Icones::recurso(asset)).defaultSize();
  // For a drawing whose default size is 150x100 the height becomes 75*100/150 = 50 (integer
  // division truncates). When the renderer reports no width, the size stays a 75x75 square.
  if (natural.width() > 0) tamanho.setHeight(kLarguraIcone * natural.height() / natural.width());
  QPixmap imagem = Icones::imagem(asset, tamanho, escala);
  if (!_error) imagem = tingida(imagem, Tema::primaria());
  _icone->setPixmap(imagem);
  _icone->setFixedWidth(kLarguraIcone);
  _icone->setProperty("asset", asset);
  coluna->addWidget(_icone, 0, Qt::AlignHCenter);

  _titulo = new QLabel(title, _cartao);
  _titulo->setObjectName(QStringLiteral("tituloFinalizado"));
  // Plain text, so a title holding '<' or '&' is shown literally and not read as markup.
  _titulo->setTextFormat(Qt::PlainText);
  _titulo->setAlignment(Qt::AlignCenter);
  _titulo->setWordWrap(true);
  _titulo->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; color: %1;").arg(Tema::primaria().name()));
  coluna->addWidget(_titulo);

  // The report's text carries CR LF pairs; the label breaks lines at LF alone.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  _texto = new QLabel(text, _cartao);
  _texto->setObjectName(QStringLiteral("textoFinalizado"));
  _texto->setTextFormat(Qt::PlainText);
  _texto->setAlignment(Qt::AlignCenter);
  _texto->setWordWrap(true);
  _texto->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _texto->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(Tema::primaria().name()));
  coluna->addWidget(_texto);
  coluna->addStretch(1);

  _fechar = new BotaoPadraoWidget(
      std::nullopt,
      [this] {
        // Does nothing when the view is not inside a navigator.
        if (Navigator* n = Navigator::of(this)) n->pushNamed(QStringLiteral("/diagnostico/disclaimer"));
      },
      QStringLiteral("Fechar"), _cartao);
  _fechar->setMinimumWidth(160);
  coluna->addWidget(_fechar, 0, Qt::AlignHCenter);
}

void DiagnosticoFinalizadoView::resizeEvent(QResizeEvent* event) {
  // At least 90 % of the window high, less what the frame's top bar and margins take.
  if (QWidget* w = window()) _cartao->setMinimumHeight(std::max(0, w->height() * 9 / 10 - 100));
  QWidget::resizeEvent(event);
}
