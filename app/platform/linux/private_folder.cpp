#include "platform/private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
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

// Each sub-folder in use is held with a lock on it for as long as it exists, so that the clean-up
// at start-up of another instance of the app leaves it alone. The descriptors are not inherited
// by the programs started meanwhile.
QMutex& travaDasPastas() {
  static QMutex trava;
  return trava;
}
std::map<QString, int>& pastasEmUso() {
  static std::map<QString, int> pastas;
  return pastas;
}

// Removes the files directly inside the folder open at `fd`, then the folder itself.
void esvaziarERemover(int fd, const QByteArray& caminho) {
  const int copia = ::dup(fd);
  DIR* dir = copia >= 0 ? ::fdopendir(copia) : nullptr;
  if (dir == nullptr) {
    if (copia >= 0) ::close(copia);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const QByteArray nome(e->d_name);
    if (nome == "." || nome == "..") continue;
    ::unlinkat(fd, nome.constData(), 0);
  }
  ::closedir(dir);
  ::rmdir(caminho.constData());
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
  // A clean-up of another instance may come between the creation and the lock: then again.
  for (int tentativa = 0; tentativa < 5; ++tentativa) {
    QByteArray modelo = QFile::encodeName(base + QLatin1Char('/') + prefixo + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(modelo.data()) == nullptr) falhar(base, "não foi possível criar uma subpasta");
    const int fd = ::open(modelo.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      const QString pasta = QFile::decodeName(modelo);
      QMutexLocker trava(&travaDasPastas());
      pastasEmUso()[pasta] = fd;
      return pasta;
    }
    if (fd >= 0) ::close(fd);
  }
  falhar(base, "não foi possível criar uma subpasta");
}

void removerRestos() {
  const QString base = caminho();
  const QByteArray pasta = QFile::encodeName(base);
  DIR* dir = ::opendir(pasta.constData());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    const QString nome = QFile::decodeName(e->d_name);
    if (!nome.startsWith(QStringLiteral("recebido-")) && !nome.startsWith(QStringLiteral("programa-"))) continue;
    const QByteArray sub = QFile::encodeName(base + QLatin1Char('/') + nome);
    // Never through a link; a folder another instance holds is in use.
    const int fd = ::open(sub.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) esvaziarERemover(fd, sub);
    ::close(fd);
  }
  ::closedir(dir);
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
  if (QFileInfo(pasta).absolutePath() == base && ::rmdir(QFile::encodeName(pasta).constData()) == 0) {
    QMutexLocker trava(&travaDasPastas());
    const auto emUso = pastasEmUso().find(pasta);
    if (emUso != pastasEmUso().end()) {
      ::close(emUso->second);
      pastasEmUso().erase(emUso);
    }
  }
  return removido;
}

}  // namespace PrivateFolder
