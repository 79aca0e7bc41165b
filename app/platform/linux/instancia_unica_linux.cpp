#include "platform/instancia_unica.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "infra/console.h"
#include "infra/erro_app.h"

namespace {

using Relogio = std::chrono::steady_clock;

// A running app answers at once; one that does not within this long is not waited for.
constexpr std::chrono::milliseconds kEspera{5000};
// A start that finds the lock held but nobody listening yet (the holder is starting) asks again.
constexpr std::chrono::milliseconds kNovaTentativa{10};
constexpr char kPedido[] = "mostrar\n";
constexpr char kResposta[] = "ok\n";

// The files of the app that works on this user's data, in the user's runtime folder (owner-only,
// checked here again): the lock its holder keeps while it runs and the socket it listens on.
// Processes given other data folders (test runs, say) are apps of their own.
QString base() {
  const QString pasta = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  struct stat st {};
  if (pasta.isEmpty() || ::lstat(QFile::encodeName(pasta).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
    throw ErroApp(QStringLiteral("pasta de execução do usuário indisponível ou aberta a outros: ") + pasta);
  const QByteArray dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toUtf8();
  return pasta + QStringLiteral("/cloudnorvale-") +
         QString::fromLatin1(QCryptographicHash::hash(dados, QCryptographicHash::Sha256).toHex().left(16));
}

bool doMesmoUsuario(int fd) {
  ucred c{};
  socklen_t n = sizeof c;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) == 0 && n == sizeof c && c.uid == ::geteuid();
}

enum class Trava { Tomada, Ocupada, Falhou };

// The lock is held for the whole run and dropped by the kernel when the process ends, however it
// ends; the programs the app starts do not inherit it.
Trava travar(const QByteArray& arquivo) {
  static int fd = -1;
  if (fd < 0) fd = ::open(arquivo.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Trava::Falhou;
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Trava::Tomada;
  return errno == EWOULDBLOCK ? Trava::Ocupada : Trava::Falhou;
}

// The holder's side: each start after it connects, is checked to be the user's own, asks, and is
// answered once `mostrar` has run. A client that says nothing is dropped after the wait.
void escutar(const QString& caminho, std::function<void()> mostrar) {
  // Holding the lock, a socket file still there is a dead holder's.
  QLocalServer::removeServer(caminho);
  auto* servidor = new QLocalServer(QCoreApplication::instance());
  if (!servidor->listen(caminho)) {
    Console::erro(QStringLiteral("Um segundo início não poderá trazer esta janela: ") + servidor->errorString());
    delete servidor;
    return;
  }
  QObject::connect(servidor, &QLocalServer::newConnection, servidor, [servidor, mostrar = std::move(mostrar)] {
    while (QLocalSocket* s = servidor->nextPendingConnection()) {
      if (!doMesmoUsuario(static_cast<int>(s->socketDescriptor()))) {
        s->abort();
        s->deleteLater();
        continue;
      }
      QTimer::singleShot(kEspera, s, [s] {
        s->abort();
        s->deleteLater();
      });
      QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      QObject::connect(s, &QLocalSocket::readyRead, s, [s, mostrar] {
        if (!s->canReadLine() && s->bytesAvailable() < static_cast<qint64>(sizeof kPedido)) return;
        if (s->readLine(sizeof kPedido) == kPedido) {
          if (mostrar) mostrar();
          s->write(kResposta);
        }
        s->disconnectFromServer();
      });
    }
  });
}

// A later start's side: asks the holder listening at `caminho` to show itself; whether it answered
// by `prazo` in `respondeu` (not when nobody listens there yet, or any more).
void pedir(const QByteArray& caminho, Relogio::time_point prazo, bool& respondeu) {
  respondeu = false;
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  if (caminho.size() >= static_cast<qsizetype>(sizeof endereco.sun_path)) return;
  std::memcpy(endereco.sun_path, caminho.constData(), static_cast<std::size_t>(caminho.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0) {
    ::close(fd);
    return;
  }
  if (doMesmoUsuario(fd) && ::send(fd, kPedido, sizeof kPedido - 1, MSG_NOSIGNAL) == sizeof kPedido - 1) {
    QByteArray lido;
    while (!lido.contains('\n') && lido.size() < 16) {
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(resta, 0)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[16];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lido.append(buf, n);
    }
    respondeu = lido == kResposta;
  }
  ::close(fd);
}

}  // namespace

InstanciaUnica::Inicio InstanciaUnica::assumir(std::function<void()> mostrar) {
  QString caminho;
  try {
    caminho = base();
  } catch (const std::exception& e) {
    Console::erro(QStringLiteral("Sem verificação de outra instância: ") + textoDoErro(e));
    return Inicio::SemPasta;
  }
  const QByteArray trava = QFile::encodeName(caminho + QStringLiteral(".lock"));
  const QString soquete = caminho + QStringLiteral(".sock");
  const auto prazo = Relogio::now() + kEspera;
  // Between the holder's lock and its listening, or its end and the lock's release, neither
  // side is there to be found: both are looked for again until the wait is over.
  for (;;) {
    const Trava t = travar(trava);
    if (t == Trava::Falhou) {
      Console::erro(QStringLiteral("Sem verificação de outra instância: ") + QString::fromLocal8Bit(std::strerror(errno)));
      return Inicio::SemPasta;
    }
    if (t == Trava::Tomada) {
      escutar(soquete, std::move(mostrar));
      return Inicio::Primeira;
    }
    // A holder that ends before it answers leaves the lock free for this start.
    bool respondeu = false;
    pedir(QFile::encodeName(soquete), prazo, respondeu);
    if (respondeu) {
      Console::erro(QStringLiteral("Cloud Norvale já está aberto: a janela aberta foi mostrada."));
      return Inicio::Entregue;
    }
    if (Relogio::now() >= prazo) {
      Console::erro(QStringLiteral("Cloud Norvale já está aberto e não respondeu."));
      return Inicio::Entregue;
    }
    // Also after a holder that hung up without answering: no spinning on it.
    std::this_thread::sleep_for(kNovaTentativa);
  }
}
