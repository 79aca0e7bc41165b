/*
 * Wraps the zip module's function table: the constructor loads it and opens a handle, adicionar
 * checks each file before handing it over, fechar writes the archive, and the destructor discards
 * a handle never closed.
 */
#include "infra/zip_writer.h"

#include <QFileInfo>

#include "infra/erro_app.h"
#include "infra/modulo.h"
#include "modules/modulos_abi.h"

ZipWriter::ZipWriter(const QString& caminho)
    : _api(Modulo::funcao<CnZipApiFn>(CN_MODULO_ZIP, "cloudnorvale_zip_api")()), _caminho(caminho) {
  QString erro;
  _zip = _api->abrir(caminho, &erro);
  if (_zip == nullptr) throw ErroApp(erro);
}

ZipWriter::~ZipWriter() {
  if (_zip) _api->descartar(_zip);
}

void ZipWriter::adicionar(const QString& nome, const QString& arquivo) {
  // libzip opens the file only when closing: a missing one is named here instead.
  const QFileInfo info(arquivo);
  if (!info.isFile() || !info.isReadable()) throw ErroApp(QStringLiteral("Arquivo ausente: ") + arquivo);
  QString erro;
  if (!_api->adicionar(_zip, nome, arquivo, &erro)) throw ErroApp(erro);
}

void ZipWriter::fechar() {
  if (_zip == nullptr) return;
  QString erro;
  if (!_api->fechar(_zip, _caminho, &erro)) throw ErroApp(erro);
  // Clearing the handle makes a second fechar do nothing and keeps the destructor from discarding
  // a written archive.
  _zip = nullptr;
}
