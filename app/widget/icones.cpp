#include "widget/icones.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "infra/entrega.h"

namespace {

// A picture file's bytes and the format its name gives, read on the caller's thread: a worker
// that draws it then needs nothing of Qt's resources or locale, which the interface thread may
// change meanwhile.
struct Bytes {
  QByteArray dados;
  QByteArray formato;
  bool svg = false;
};

std::optional<Bytes> lerBytes(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return Bytes{f.readAll(), QFileInfo(caminho).suffix().toLatin1(),
               caminho.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)};
}

// Reads a raster picture. The format comes from the name: left to guess, the reader loads and
// asks every image plugin installed before it tries its own PNG reader.
QImage ler(const Bytes& b) {
  QBuffer dispositivo;
  dispositivo.setData(b.dados);
  QImageReader leitor(&dispositivo, b.formato);
  leitor.setAutoDetectImageFormat(false);
  QImage img = leitor.read();
  if (img.isNull()) {
    // A picture whose name does not say what it holds.
    dispositivo.seek(0);
    QImageReader adivinhando(&dispositivo);
    img = adivinhando.read();
  }
  return img;
}

// The picture at `fisico` device pixels (SVG drawn, raster smoothed); null when unreadable.
QImage desenhar(const Bytes& b, QSize fisico) {
  if (b.svg) {
    QSvgRenderer svg(b.dados);
    if (!svg.isValid()) return {};
    QImage img(fisico, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    svg.render(&p);
    p.end();
    return img;
  }
  const QImage img = ler(b);
  if (img.isNull()) return {};
  return img.scaled(fisico, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage desenhar(const QString& caminho, QSize fisico) {
  const std::optional<Bytes> b = lerBytes(caminho);
  return b ? desenhar(*b, fisico) : QImage();
}

QString chave(const QString& caminho, QSize fisico) {
  return caminho + QStringLiteral("@%1x%2").arg(fisico.width()).arg(fisico.height());
}

// Pictures drawn ahead, by path and size; each is taken by the first imagem() that asks for it.
std::mutex& travaAntes() {
  static std::mutex m;
  return m;
}

std::map<QString, std::future<QImage>>& lidasAntes() {
  static std::map<QString, std::future<QImage>> m;
  return m;
}

QImage desenhada(const QString& caminho, QSize fisico) {
  std::future<QImage> antes;
  {
    std::lock_guard trava(travaAntes());
    auto it = lidasAntes().find(chave(caminho, fisico));
    if (it != lidasAntes().end()) {
      antes = std::move(it->second);
      lidasAntes().erase(it);
    }
  }
  if (antes.valid()) return antes.get();
  return desenhar(caminho, fisico);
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

void desenharAntes(const QString& asset, QSize tamanho, qreal escala) {
  const QString caminho = recurso(asset);
  const QSize fisico = tamanho * escala;
  const QString k = chave(caminho, fisico);
  std::lock_guard trava(travaAntes());
  if (lidasAntes().count(k) != 0) return;
  std::optional<Bytes> bytes = lerBytes(caminho);
  if (!bytes) return;  // imagem() would never take it
  // A drawing nobody took must end while the application still stands: the image reader uses
  // its plugin loader, which goes with the program's other statics.
  static const bool esperaNoFim = [] {
    qAddPostRoutine(esperarLidasAntes);
    return true;
  }();
  (void)esperaNoFim;
  // On a thread of Qt's global pool: there Qt scales and converts an image on the thread itself,
  // where on another thread it would hand parts of the work to that pool.
  auto promessa = std::make_shared<std::promise<QImage>>();
  lidasAntes().emplace(k, promessa->get_future());
  Entrega::iniciar(nullptr, [promessa, b = std::move(*bytes), fisico] { promessa->set_value(desenhar(b, fisico)); });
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
  const QImage img = desenhada(caminho, tamanho * escala);
  if (img.isNull()) return {};
  QPixmap pixmap = QPixmap::fromImage(img);
  pixmap.setDevicePixelRatio(escala);
  return pixmap;
}

}  // namespace Icones
