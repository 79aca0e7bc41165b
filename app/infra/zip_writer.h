#pragma once

#include <QString>
#include <memory>

struct zip;

// A new ZIP archive written with libzip: deflated entries with UTF-8 names and each file's
// modification time. The archive appears at its path only on `fechar`; an archive dropped
// before that leaves nothing behind. Errors throw ErroApp.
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
  zip* _zip = nullptr;
  QString _caminho;
};
