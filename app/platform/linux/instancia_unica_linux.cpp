#include "platform/instancia_unica.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocalSocket>
#include <QSocketNotifier>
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

// Whether `pasta` is a folder (not a link to one) of this user's that others cannot write in;
// with `fechada`, one that others cannot enter either.
bool doUsuario(const QString& pasta, bool fechada) {
  struct stat st {};
  return !pasta.isEmpty() && ::lstat(QFile::encodeName(pasta).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & (fechada ? 0077 : 0022)) == 0;
}

// The user's data folder as the system finds it, whichever way it was written (a trailing slash,
// a link on the way): two spellings of one folder are one app's.
QString dadosCanonicos() {
  const QString dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!dados.isEmpty()) QDir().mkpath(dados);
  const QString canonico = dados.isEmpty() ? QString() : QFileInfo(dados).canonicalFilePath();
  if (canonico.isEmpty()) throw ErroApp(QStringLiteral("pasta de dados do usuário indisponível: ") + dados);
  return canonico;
}

// The app's own owner-only folder inside the user's data folder, made when missing; empty when the
// data folder is not the user's alone to write.
QString pastaNosDados(const QString& dados) {
  if (!doUsuario(dados, false)) return {};
  QString pasta = dados;
  for (const char* nome : {"cloudnorvale", "execucao"}) {
    pasta += QLatin1Char('/') + QLatin1String(nome);
    const QByteArray caminho = QFile::encodeName(pasta);
    if (::mkdir(caminho.constData(), 0700) != 0 && errno != EEXIST) return {};
    if (!doUsuario(pasta, false)) return {};
  }
  // Ours and no link: made owner-only if an earlier run left it open.
  struct stat st {};
  const QByteArray caminho = QFile::encodeName(pasta);
  if (::lstat(caminho.constData(), &st) == 0 && (st.st_mode & 0077) != 0) ::chmod(caminho.constData(), 0700);
  return doUsuario(pasta, true) ? pasta : QString();
}

// The files of the app that works on this user's data: the lock its holder keeps while it runs
// and the socket it listens on. They lie in the user's runtime folder (owner-only, checked here
// again), or, when there is none to be had (XDG_RUNTIME_DIR unset and Qt's own fallback folder
// made by another user, say), in the app's folder inside the data folder.
QString base() {
  const QString dados = dadosCanonicos();
  const QString nome = QStringLiteral("cloudnorvale-") +
                       QString::fromLatin1(QCryptographicHash::hash(dados.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
  const QString execucao = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (doUsuario(execucao, true)) return execucao + QLatin1Char('/') + nome;
  const QString nosDados = pastaNosDados(dados);
  if (!nosDados.isEmpty()) return nosDados + QLatin1Char('/') + nome;
  throw ErroApp(QStringLiteral("pasta de execução do usuário indisponível ou aberta a outros (") + execucao +
                QStringLiteral("), e a de dados também (") + dados + QStringLiteral(")"));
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
// answered once `mostrar` has run. A client that says nothing is dropped after the wait. A burst of
// connections never ends the listening: at most `kClientes` are served at once, and one more, or
// one that finds no descriptor left, makes room by dropping the oldest (whose start, if it was
// one, asks again); with none to drop, a failed accept leaves the connection queued, taken after
// a pause.
class Escuta : public QObject {
 public:
  static constexpr int kClientes = 32;
  static constexpr int kPausaMs = 100;

  Escuta(int fd, QByteArray caminho, std::function<void()> mostrar, QObject* pai)
      : QObject(pai), _fd(fd), _caminho(std::move(caminho)), _mostrar(std::move(mostrar)),
        _notificador(fd, QSocketNotifier::Read, this) {
    _pausa.setSingleShot(true);
    _pausa.setInterval(kPausaMs);
    connect(&_pausa, &QTimer::timeout, this, [this] { _notificador.setEnabled(true); });
    connect(&_notificador, &QSocketNotifier::activated, this, &Escuta::_aceitar);
  }
  // At the process's end, with the lock still held: no other holder can have made this file.
  ~Escuta() override {
    _notificador.setEnabled(false);
    ::close(_fd);
    ::unlink(_caminho.constData());
  }

 private:
  bool _largarMaisAntigo() {
    if (_clientes.isEmpty()) return false;
    QLocalSocket* s = _clientes.takeFirst();
    s->abort();
    s->deleteLater();
    return true;
  }

  void _aceitar() {
    for (;;) {
      if (_clientes.size() >= kClientes) _largarMaisAntigo();
      const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if ((errno == EMFILE || errno == ENFILE) && _largarMaisAntigo()) continue;
        _notificador.setEnabled(false);
        _pausa.start();
        return;
      }
      if (!doMesmoUsuario(c)) {
        ::close(c);
        continue;
      }
      auto* s = new QLocalSocket(this);
      if (!s->setSocketDescriptor(c)) {
        ::close(c);
        delete s;
        continue;
      }
      _clientes.append(s);
      connect(s, &QObject::destroyed, this, [this, s] { _clientes.removeOne(s); });
      QTimer::singleShot(kEspera, s, [s] {
        s->abort();
        s->deleteLater();
      });
      // A call of our own rather than Qt's slot call: UBSan's type checks in this file are the ones
      // set apart for a holder left without descriptors (scripts/ubsan.supp).
      connect(s, &QLocalSocket::disconnected, s, [s] { s->deleteLater(); });
      connect(s, &QLocalSocket::readyRead, s, [this, s] {
        if (!s->canReadLine() && s->bytesAvailable() < static_cast<qint64>(sizeof kPedido)) return;
        if (s->readLine(sizeof kPedido) == kPedido) {
          if (_mostrar) _mostrar();
          s->write(kResposta);
        }
        s->disconnectFromServer();
      });
    }
  }

  int _fd;
  QByteArray _caminho;
  std::function<void()> _mostrar;
  QSocketNotifier _notificador;
  QTimer _pausa;
  QList<QLocalSocket*> _clientes;
};

bool enderecoDe(const QByteArray& caminho, sockaddr_un& endereco) {
  endereco = {};
  endereco.sun_family = AF_UNIX;
  if (caminho.size() >= static_cast<qsizetype>(sizeof endereco.sun_path)) return false;
  std::memcpy(endereco.sun_path, caminho.constData(), static_cast<std::size_t>(caminho.size()));
  return true;
}

void escutar(const QByteArray& caminho, std::function<void()> mostrar) {
  const auto falha = [](const QString& motivo) {
    Console::erro(QStringLiteral("Um segundo início não poderá trazer esta janela: ") + motivo);
  };
  sockaddr_un endereco{};
  if (!enderecoDe(caminho, endereco)) return falha(QStringLiteral("caminho longo demais: ") + QFile::decodeName(caminho));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return falha(QString::fromLocal8Bit(std::strerror(errno)));
  // Holding the lock, a socket file still there is a dead holder's.
  ::unlink(caminho.constData());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int erro = errno;
    ::close(fd);
    return falha(QString::fromLocal8Bit(std::strerror(erro)));
  }
  new Escuta(fd, caminho, std::move(mostrar), QCoreApplication::instance());
}

// A later start's side: asks the holder listening at `caminho` to show itself; whether it answered
// by `prazo` in `respondeu` (not when nobody listens there yet, or any more).
void pedir(const QByteArray& caminho, Relogio::time_point prazo, bool& respondeu) {
  respondeu = false;
  sockaddr_un endereco{};
  if (!enderecoDe(caminho, endereco)) return;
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
  const QByteArray soquete = QFile::encodeName(caminho + QStringLiteral(".sock"));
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
    pedir(soquete, prazo, respondeu);
    if (respondeu) {
      Console::erro(QStringLiteral("Cloud Norvale já está aberto: a janela aberta foi mostrada."));
      return Inicio::Entregue;
    }
    if (Relogio::now() >= prazo) {
      Console::erro(QStringLiteral("Cloud Norvale já está aberto e não respondeu."));
      return Inicio::SemResposta;
    }
    // Also after a holder that hung up without answering: no spinning on it.
    std::this_thread::sleep_for(kNovaTentativa);
  }
}
