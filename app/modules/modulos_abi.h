#pragma once

// What the app's shared modules export, by C name. Nothing throws across the boundary: a
// failure comes back as false/null with the message for the user in `erro`.
#include <QList>
#include <QMap>
#include <QString>

// libcloudnorvale_cups.so: the queues of the CUPS server libcups is pointed at (CUPS_SERVER),
// instances left out, each with its options ("printer-state", "device-uri", ...).
#define CN_MODULO_CUPS "libcloudnorvale_cups.so"
// The whole printer inventory's deadline (connection and every answer together): a server that
// is silent or answers only a byte at a time fails it at this point.
inline constexpr int kPrazoInventarioImpressorasMs = 10000;
struct CnDestinoCups {
  QString nome;
  bool padrao = false;
  QMap<QString, QString> opcoes;
};
extern "C" bool cloudnorvale_destinos_cups(QList<CnDestinoCups>* destinos, QString* erro);
using CnDestinosCups = bool(QList<CnDestinoCups>*, QString*);

// libcloudnorvale_zip.so: a ZIP archive written with libzip.
#define CN_MODULO_ZIP "libcloudnorvale_zip.so"
struct CnZipApi {
  // A new archive at `caminho` (written on `fechar`), or null.
  void* (*abrir)(const QString& caminho, QString* erro);
  bool (*adicionar)(void* arquivo, const QString& nome, const QString& origem, QString* erro);
  bool (*fechar)(void* arquivo, const QString& caminho, QString* erro);
  // Drops an archive not closed, leaving nothing behind.
  void (*descartar)(void* arquivo);
};
extern "C" const CnZipApi* cloudnorvale_zip_api();
using CnZipApiFn = const CnZipApi*();
