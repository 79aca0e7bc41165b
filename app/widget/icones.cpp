#include "widget/icones.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <future>
#include <map>
#include <mutex>

namespace {

// Reads a raster picture. The format comes from the name: left to guess, the reader loads and
// asks every image plugin installed before it tries its own PNG reader.
QImage ler(const QString& caminho) {
  QImageReader leitor(caminho, QFileInfo(caminho).suffix().toLatin1());
  leitor.setAutoDetectImageFormat(false);
  QImage img = leitor.read();
  if (img.isNull()) {
    // A picture whose name does not say what it holds.
    QImageReader adivinhando(caminho);
    img = adivinhando.read();
  }
  return img;
}

// Reads started ahead, by resource path; each is taken by the first imagem() of its picture.
std::mutex& travaAntes() {
  static std::mutex m;
  return m;
}

std::map<QString, std::future<QImage>>& lidasAntes() {
  static std::map<QString, std::future<QImage>> m;
  return m;
}

QImage lida(const QString& caminho) {
  std::future<QImage> antes;
  {
    std::lock_guard trava(travaAntes());
    auto it = lidasAntes().find(caminho);
    if (it != lidasAntes().end()) {
      antes = std::move(it->second);
      lidasAntes().erase(it);
    }
  }
  if (antes.valid()) return antes.get();
  return ler(caminho);
}

void esperarLidasAntes() {
  std::map<QString, std::future<QImage>> pendentes;
  {
    std::lock_guard trava(travaAntes());
    pendentes.swap(lidasAntes());
  }
  for (auto& [caminho, lida] : pendentes) lida.wait();
}

}  // namespace

namespace Icones {

void lerAntes(const QString& asset) {
  const QString caminho = recurso(asset);
  if (!QFile::exists(caminho)) return;  // imagem() would never take it
  std::lock_guard trava(travaAntes());
  if (lidasAntes().count(caminho) != 0) return;
  // A read nobody took must end while the application still stands: the reader uses its
  // plugin loader, which goes with the program's other statics.
  static const bool esperaNoFim = [] {
    qAddPostRoutine(esperarLidasAntes);
    return true;
  }();
  (void)esperaNoFim;
  lidasAntes().emplace(caminho, std::async(std::launch::async, [caminho] { return ler(caminho); }));
}

QIcon iconeEm(const QString& asset, QSize tamanho, qreal escala) {
  const QPixmap pixmap = imagem(asset, tamanho, escala);
  if (pixmap.isNull()) return {};
  return QIcon(pixmap);
}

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
    const QImage img = lida(caminho);
    if (img.isNull()) return {};
    pixmap = QPixmap::fromImage(img.scaled(fisico, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  pixmap.setDevicePixelRatio(escala);
  return pixmap;
}

}  // namespace Icones
