#pragma once

#include "platform/installed_products.h"

// InstalledProducts over folders of "*.ini" entry files.
class IniInstalledProducts : public InstalledProducts {
 public:
  explicit IniInstalledProducts(QStringList raizes = InstalledProducts::raizesPadrao());
  std::optional<QList<Entrada>> entradas() const override;

  // One entry file: "Key=Value" lines, keys without case; [sections], blank lines and lines
  // starting with ";" or "#" are ignored. None when the file cannot be read.
  static std::optional<Entrada> lerEntrada(const QString& arquivo);

 private:
  QStringList _raizes;
};
