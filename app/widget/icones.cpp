#include "widget/icones.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

namespace Icones {

QString recurso(const QString& asset) { return QStringLiteral(":/") + asset; }

QIcon icone(const QString& asset) {
  const QString caminho = recurso(asset);
  if (!QFile::exists(caminho)) return {};
  return QIcon(caminho);
}

QPixmap imagem(const QString& asset, QSize tamanho, qreal escala) {
  const QString caminho = recurso(asset);
  if (!QFile::exists(caminho)) return {};
  const QSize fisico = tamanho * escala;
  QPixmap pixmap;
  if (caminho.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    QSvgRenderer svg(caminho);
    if (!svg.isValid()) return {};
    QImage img(fisico, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    svg.render(&p);
    p.end();
    pixmap = QPixmap::fromImage(img);
  } else {
    // The format comes from the name: left to guess, the reader loads and asks every image
    // plugin installed before it tries its own PNG reader, which costs start-up milliseconds.
    QImageReader leitor(caminho, QFileInfo(caminho).suffix().toLatin1());
    leitor.setAutoDetectImageFormat(false);
    QImage img = leitor.read();
    if (img.isNull()) {
      // A picture whose name does not say what it holds.
      QImageReader adivinhando(caminho);
      img = adivinhando.read();
    }
    if (img.isNull()) return {};
    pixmap = QPixmap::fromImage(img.scaled(fisico, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  pixmap.setDevicePixelRatio(escala);
  return pixmap;
}

}  // namespace Icones
