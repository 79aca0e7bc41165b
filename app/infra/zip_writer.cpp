#include "infra/zip_writer.h"

#include <QFile>
#include <QFileInfo>
#include <zip.h>

#include "infra/erro_app.h"

namespace {

QString erroZip(zip_t* z) { return QString::fromUtf8(zip_error_strerror(zip_get_error(z))); }

}  // namespace

ZipWriter::ZipWriter(const QString& caminho) : _caminho(caminho) {
  int codigo = 0;
  _zip = zip_open(QFile::encodeName(caminho).constData(), ZIP_CREATE | ZIP_TRUNCATE, &codigo);
  if (_zip == nullptr) {
    zip_error_t erro;
    zip_error_init_with_code(&erro, codigo);
    const QString texto = QString::fromUtf8(zip_error_strerror(&erro));
    zip_error_fini(&erro);
    throw ErroApp(QStringLiteral("Não foi possível criar %1: %2").arg(caminho, texto));
  }
}

ZipWriter::~ZipWriter() {
  if (_zip) zip_discard(_zip);
}

void ZipWriter::adicionar(const QString& nome, const QString& arquivo) {
  // libzip opens the file only when closing: a missing one is named here instead.
  const QFileInfo info(arquivo);
  if (!info.isFile() || !info.isReadable()) throw ErroApp(QStringLiteral("Arquivo ausente: ") + arquivo);
  zip_source_t* fonte = zip_source_file(_zip, QFile::encodeName(arquivo).constData(), 0, 0);
  if (fonte == nullptr) throw ErroApp(QStringLiteral("Não foi possível ler %1: %2").arg(arquivo, erroZip(_zip)));
  const zip_int64_t indice = zip_file_add(_zip, nome.toUtf8().constData(), fonte, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (indice < 0) {
    zip_source_free(fonte);
    throw ErroApp(QStringLiteral("Não foi possível incluir %1: %2").arg(nome, erroZip(_zip)));
  }
  const auto entrada = static_cast<zip_uint64_t>(indice);
  if (zip_set_file_compression(_zip, entrada, ZIP_CM_DEFLATE, 9) != 0) {
    throw ErroApp(QStringLiteral("Compressão recusada para %1: %2").arg(nome, erroZip(_zip)));
  }
  const QDateTime mtime = QFileInfo(arquivo).lastModified();
  if (mtime.isValid()) zip_file_set_mtime(_zip, entrada, static_cast<time_t>(mtime.toSecsSinceEpoch()), 0);
}

void ZipWriter::fechar() {
  if (_zip == nullptr) return;
  if (zip_close(_zip) != 0) {
    const QString texto = erroZip(_zip);
    throw ErroApp(QStringLiteral("Não foi possível gravar %1: %2").arg(_caminho, texto));
  }
  _zip = nullptr;
}
