// libcloudnorvale_zip.so: the ZipWriter's libzip side, deflated entries with UTF-8 names and
// each file's modification time.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <zip.h>

#include "modules/modulos_abi.h"

namespace {

// Message of the archive's last libzip error, read after a call on `z` failed.
QString erroZip(zip_t* z) { return QString::fromUtf8(zip_error_strerror(zip_get_error(z))); }

void* abrir(const QString& caminho, QString* erro) {
  int codigo = 0;
  // ZIP_TRUNCATE empties any existing file at `caminho`; nothing is written until zip_close.
  zip_t* z = zip_open(QFile::encodeName(caminho).constData(), ZIP_CREATE | ZIP_TRUNCATE, &codigo);
  if (z == nullptr) {
    // With no archive there is no zip_t to hold the error, so zip_open's code becomes a message
    // through a temporary zip_error_t, released right after.
    zip_error_t e;
    zip_error_init_with_code(&e, codigo);
    *erro = QStringLiteral("Não foi possível criar %1: %2").arg(caminho, QString::fromUtf8(zip_error_strerror(&e)));
    zip_error_fini(&e);
  }
  return z;
}

bool adicionar(void* arquivo, const QString& nome, const QString& origem, QString* erro) {
  auto* z = static_cast<zip_t*>(arquivo);
  // Start 0 and length 0 take the whole file.
  zip_source_t* fonte = zip_source_file(z, QFile::encodeName(origem).constData(), 0, 0);
  if (fonte == nullptr) {
    *erro = QStringLiteral("Não foi possível ler %1: %2").arg(origem, erroZip(z));
    return false;
  }
  // ZIP_FL_OVERWRITE replaces an entry of the same name instead of failing, so a repeated name
  // keeps the last file added.
  const zip_int64_t indice = zip_file_add(z, nome.toUtf8().constData(), fonte, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (indice < 0) {
    // A source that zip_file_add did not take is still the caller's and is freed here; after
    // success the archive owns it.
    zip_source_free(fonte);
    *erro = QStringLiteral("Não foi possível incluir %1: %2").arg(nome, erroZip(z));
    return false;
  }
  const auto entrada = static_cast<zip_uint64_t>(indice);
  // Deflate at level 9; on failure the entry already added stays in the archive.
  if (zip_set_file_compression(z, entrada, ZIP_CM_DEFLATE, 9) != 0) {
    *erro = QStringLiteral("Compressão recusada para %1: %2").arg(nome, erroZip(z));
    return false;
  }
  const QDateTime mtime = QFileInfo(origem).lastModified();
  // A modification time that cannot be read leaves libzip's default, and an error setting it is
  // ignored.
  if (mtime.isValid()) zip_file_set_mtime(z, entrada, static_cast<time_t>(mtime.toSecsSinceEpoch()), 0);
  return true;
}

bool fechar(void* arquivo, const QString& caminho, QString* erro) {
  auto* z = static_cast<zip_t*>(arquivo);
  // zip_close frees the archive only on success; on failure it stays open, so its error can be
  // read and the caller can still drop it with descartar.
  if (zip_close(z) == 0) return true;
  *erro = QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, erroZip(z));
  return false;
}

void descartar(void* arquivo) { zip_discard(static_cast<zip_t*>(arquivo)); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const CnZipApi* cloudnorvale_zip_api() {
  // Function-local static built once, so every call returns the same table.
  static const CnZipApi api{&abrir, &adicionar, &fechar, &descartar};
  return &api;
}
