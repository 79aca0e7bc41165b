/*
 * Collects the entries of installed products from folders of "*.ini" files. The default folders
 * come from settings, each with a fallback path. `padrao` and `definirPadrao` hand the shared
 * instance to `Instalado`, which makes an `IniInstalledProducts` when none was set. `entradas`
 * walks each root in order and parses every file it lists with `lerEntrada`.
 */
#include "platform/linux/ini_installed_products.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "infra/settings.h"
#include "platform/instalado.h"

namespace {

// No entry file of a product is anywhere near this size; a bigger one is not an entry.
constexpr qint64 kTamanhoMaximo = 64 * 1024;

// With no location known, value(0) is empty and the result is the bare "/cloudnorvale/uninstall".
QString raizXdg(QStandardPaths::StandardLocation local) {
  return QStandardPaths::standardLocations(local).value(0) + QStringLiteral("/cloudnorvale/uninstall");
}

}  // namespace

QStringList InstalledProducts::raizesPadrao() {
  return {Settings::value("CLOUDNORVALE_UNINSTALL_MACHINE", "/etc/cloudnorvale/uninstall"),
          Settings::value("CLOUDNORVALE_UNINSTALL_MACHINE2", "/usr/share/cloudnorvale/uninstall"),
          Settings::value("CLOUDNORVALE_UNINSTALL_USER",
                          raizXdg(QStandardPaths::GenericDataLocation).toUtf8().constData())};
}

InstalledProducts& InstalledProducts::padrao() {
  return Instalado::padrao<InstalledProducts, IniInstalledProducts>();
}
void InstalledProducts::definirPadrao(std::shared_ptr<InstalledProducts> produtos) {
  Instalado::instalar(std::move(produtos));
}

IniInstalledProducts::IniInstalledProducts(QStringList raizes) : _raizes(std::move(raizes)) {}

std::optional<InstalledProducts::Entrada> IniInstalledProducts::lerEntrada(const QString& arquivo) {
  QFile f(arquivo);
  // The size is checked before reading, so an oversized file is refused without being read.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kTamanhoMaximo) return std::nullopt;
  // Asking for one byte past the cap lets the next line catch a file that grew after the size
  // check.
  const QByteArray bytes = f.read(kTamanhoMaximo + 1);
  if (bytes.size() > kTamanhoMaximo || f.error() != QFileDevice::NoError) return std::nullopt;

  Entrada entrada;
  const QStringList linhas = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  for (const QString& bruta : linhas) {
    const QString linha = bruta.trimmed();
    if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')) || linha.startsWith(QLatin1Char('#')) ||
        linha.startsWith(QLatin1Char('[')))
      continue;
    const qsizetype igual = linha.indexOf(QLatin1Char('='));
    // A result of -1 means there is no '=', and 0 means the key is empty (as in "=x"); both lines
    // are skipped.
    if (igual <= 0) continue;
    // Keys are matched without case, so "DisplayName" and "DISPLAYNAME" are the same key. Unknown
    // keys are ignored, and a repeated key keeps its last value. The value is split at the first
    // '=', so "a=b=c" yields "b=c".
    const QString chave = linha.left(igual).trimmed().toLower();
    const QString valor = linha.mid(igual + 1).trimmed();
    if (chave == QLatin1String("displayname")) entrada.displayName = valor;
    else if (chave == QLatin1String("uninstallstring")) entrada.uninstallString = valor;
    else if (chave == QLatin1String("installlocation")) entrada.installLocation = valor;
    else if (chave == QLatin1String("installsource")) entrada.installSource = valor;
  }
  return entrada;
}

std::optional<QList<InstalledProducts::Entrada>> IniInstalledProducts::entradas() const {
  QList<Entrada> todas;
  for (const QString& raiz : _raizes) {
    QDir pasta(raiz);
    // Empty, missing or unreadable roots are skipped without an error.
    if (raiz.isEmpty() || !pasta.exists() || !pasta.isReadable()) continue;
    const QStringList arquivos =
        pasta.entryList({QStringLiteral("*.ini")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDir::Name);
    for (const QString& nome : arquivos) {
      const std::optional<Entrada> entrada = lerEntrada(pasta.filePath(nome));
      // One unreadable entry makes the whole listing none, not a partial list.
      if (!entrada) return std::nullopt;
      todas.append(*entrada);
    }
  }
  return todas;
}
