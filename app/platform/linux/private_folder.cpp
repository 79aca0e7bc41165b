#include "platform/private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "infra/erro_app.h"
#include "infra/settings.h"

namespace {

[[noreturn]] void falhar(const QString& pasta, const char* motivo) {
  throw ErroApp(QStringLiteral("Pasta privada indisponível (%1): %2").arg(pasta, QString::fromUtf8(motivo)));
}

// Creates the folder when missing and checks it is a real folder of ours, closed to others.
void garantirPrivada(const QString& pasta) {
  const QByteArray caminho = QFile::encodeName(pasta);
  if (::mkdir(caminho.constData(), 0700) != 0 && errno != EEXIST) {
    QDir().mkpath(QFileInfo(pasta).absolutePath());
    if (::mkdir(caminho.constData(), 0700) != 0 && errno != EEXIST) falhar(pasta, "não foi possível criá-la");
  }
  struct stat st {};
  if (::lstat(caminho.constData(), &st) != 0) falhar(pasta, "não foi possível lê-la");
  if (!S_ISDIR(st.st_mode)) falhar(pasta, "não é uma pasta");
  if (st.st_uid != ::geteuid()) falhar(pasta, "pertence a outro usuário");
  if ((st.st_mode & 0077) != 0 && ::chmod(caminho.constData(), 0700) != 0) falhar(pasta, "não foi possível fechá-la");
}

QString pastaEscolhida() {
  const QString configurada = Settings::value("CLOUDNORVALE_PRIVATE_DIR", "");
  if (!configurada.isEmpty()) return configurada;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/cloudnorvale");
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/cloudnorvale/tmp");
}

}  // namespace

namespace PrivateFolder {

QString caminho() {
  const QString pasta = QDir::cleanPath(QFileInfo(pastaEscolhida()).absoluteFilePath());
  garantirPrivada(pasta);
  return pasta;
}

QString novaSubpasta(const QString& prefixo) {
  const QString base = caminho();
  QByteArray modelo = QFile::encodeName(base + QLatin1Char('/') + prefixo + QStringLiteral("-XXXXXX"));
  if (::mkdtemp(modelo.data()) == nullptr) falhar(base, "não foi possível criar uma subpasta");
  return QFile::decodeName(modelo);
}

bool gravarNovo(const QString& arquivo, const QByteArray& bytes, int modo) {
  const QByteArray caminho = QFile::encodeName(arquivo);
  const int fd = ::open(caminho.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(modo));
  if (fd < 0) return false;
  // The mode is set again: the creation mode is cut by the umask.
  bool ok = ::fchmod(fd, static_cast<mode_t>(modo)) == 0;
  qsizetype escrito = 0;
  while (ok && escrito < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + escrito, static_cast<size_t>(bytes.size() - escrito));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else escrito += n;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(caminho.constData());
  return ok;
}

bool removerComPasta(const QString& arquivo) {
  const QByteArray caminho = QFile::encodeName(arquivo);
  const bool removido = ::unlink(caminho.constData()) == 0 || errno == ENOENT;
  const QString pasta = QFileInfo(arquivo).absolutePath();
  const QString base = QDir::cleanPath(QFileInfo(pastaEscolhida()).absoluteFilePath());
  if (QFileInfo(pasta).absolutePath() == base) ::rmdir(QFile::encodeName(pasta).constData());
  return removido;
}

}  // namespace PrivateFolder
