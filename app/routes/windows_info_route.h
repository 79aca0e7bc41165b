#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/diagnostics_model.h"
#include "platform/system_inventory.h"

// Turns the workstation's inventory dumps into the text lines of a diagnostics report.
class WindowsInfoRoute {
 public:
  explicit WindowsInfoRoute(std::shared_ptr<SystemInventory> inventario = SystemInventory::padrao());

  // `infos` with its `linhas` replaced by the dumps of its `chaves`, class after class, off the
  // interface thread. A class that fails adds one "Falha ao carrregar informações da chave" line
  // and the others still follow.
  QCoro::Task<InfosModel> pegainformacaowindows(InfosModel infos);
  // The same work on the calling thread.
  InfosModel coletar(InfosModel infos) const;

  // A dump cleaned into its parts: blanks removed, line feeds removed, ":" spread to ": ",
  // carriage returns made "; ", split at "; ", empty parts dropped.
  static QStringList limpar(const QString& texto);
  // The text after the last ": " of a part.
  static QString valor(const QString& parte);
  // The heading of one class's cleaned dump, or none when no part holds "Name: ".
  static std::optional<QString> cabecalho(const QString& classe, const QStringList& partes);

 private:
  std::shared_ptr<SystemInventory> _inventario;
};
