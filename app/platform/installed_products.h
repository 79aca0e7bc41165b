#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The uninstall entries of the programs installed for the machine and for the user. Each root
// is a folder with one INI file per product (keys DisplayName, UninstallString,
// InstallLocation, InstallSource, names compared without case); roots are read in their order,
// the entries of a root in the sorted order of their file names. A root that is missing or
// cannot be listed is skipped; an entry file that cannot be read fails the whole search.
class InstalledProducts {
 public:
  struct Entrada {
    QString displayName;
    QString uninstallString;
    QString installLocation;
    QString installSource;
  };

  virtual ~InstalledProducts() = default;
  // Every entry, or none when the search failed.
  virtual std::optional<QList<Entrada>> entradas() const = 0;

  // The roots of the settings: machine, second machine location, user (under the XDG data home).
  static QStringList raizesPadrao();
  static InstalledProducts& padrao();
  // Installs the source that `padrao()` hands out (tests); none goes back to the default roots.
  static void definirPadrao(std::shared_ptr<InstalledProducts> produtos);
};
