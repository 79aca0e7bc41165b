#pragma once

#include <QString>

struct CnZipApi;

// A new ZIP archive: deflated entries with UTF-8 names and each file's modification time,
// written by the zip module (libzip), loaded on first use. The archive appears at its path only
// on `fechar`; an archive dropped before that leaves nothing behind. Errors throw ErroApp,
// also when the module cannot be loaded.
class ZipWriter {
 public:
  // Starts an archive at `caminho`, replacing any file there once closed.
  explicit ZipWriter(const QString& caminho);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds the file at `arquivo` under the entry name `nome`.
  void adicionar(const QString& nome, const QString& arquivo);
  void fechar();

 private:
  const CnZipApi* _api = nullptr;
  void* _zip = nullptr;
  QString _caminho;
};
