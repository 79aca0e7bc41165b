#include "platform/linux/keychain_secure_store.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QMap>
#include <atomic>
#include <dlfcn.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <type_traits>

#include <qt6keychain/keychain.h>

#include "infra/async.h"
#include "infra/entrega.h"
#include "infra/erro_app.h"

namespace {

// What a keyring job ended with, carried back to the caller's thread.
struct Resposta {
  QKeychain::Error erro = QKeychain::OtherError;
  QString textoDoErro;
  QString texto;      // what a read found
  bool bloqueado = false;  // the keyring is locked: no job was started
};

[[noreturn]] void falhar(const QString& operacao, const QString& key, const Resposta& resposta) {
  throw ErroChaveiro(ErroChaveiro::Motivo::Recusado, QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: %3")
                                                         .arg(operacao, key, resposta.textoDoErro));
}

// The keyring's jobs run on a thread of their own, with its own event loop: the connection data
// near an answer's bound is megabytes of text, which the keyring client converts, encrypts for the
// bus and copies at each read and write. The caller's thread only hands the text over and takes
// it back. The thread ends with the application.
class FioDoChaveiro {
 public:
  static QObject* contexto() {
    std::lock_guard trava(_mutex);
    if (_atual == nullptr) {
      _atual = new FioDoChaveiro;
      qAddPostRoutine(&FioDoChaveiro::parar);
    }
    return _atual->_contexto;
  }

 private:
  FioDoChaveiro() {
    _fio.setObjectName(QStringLiteral("chaveiro"));
    _contexto = new QObject;
    _contexto->moveToThread(&_fio);
    _fio.start();
  }

  static void parar() {
    std::lock_guard trava(_mutex);
    if (_atual == nullptr) return;
    _atual->_fio.quit();
    // A job still waiting on the keyring is left where it is: its loop no longer runs.
    if (_atual->_fio.wait(QDeadlineTimer(std::chrono::seconds(5)))) {
      delete _atual->_contexto;
      delete _atual;
    }
    _atual = nullptr;
  }

  QThread _fio;
  QObject* _contexto = nullptr;
  static inline std::mutex _mutex;
  static inline FioDoChaveiro* _atual = nullptr;
};

// Jobs started and not yet ended; the keyring's thread alone counts them.
int jobsEmCurso = 0;
// The bus name of the keyring that served the last request; the keyring's thread alone keeps it.
QString ultimoDono;

// The keyring library keeps its session with the keyring that first served it. When that keyring
// ends and the bus starts another, every later request would fail ("the session does not exist")
// until the app ends: the library's connection is dropped so that the next job opens one with the
// keyring now running. The library is the one the keyring client loaded.
// The session of the reads below (a path of the keyring now serving), opened at the first read.
QString sessaoDeLeitura;

void seguirNovoChaveiro(const QString& dono) {
  const bool trocou = !ultimoDono.isEmpty() && !dono.isEmpty() && dono != ultimoDono;
  if (!dono.isEmpty()) ultimoDono = dono;
  if (trocou) sessaoDeLeitura.clear();
  if (!trocou || jobsEmCurso > 0) return;
  void* biblioteca = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (biblioteca == nullptr) return;
  if (auto* desligar = reinterpret_cast<void (*)()>(dlsym(biblioteca, "secret_service_disconnect"))) desligar();
  dlclose(biblioteca);
}

// The keyring's thread asks the bus through QtDBus, which makes each answer on its connection's
// thread and hands it over, and frees it there later, under locks and counts of its own that
// ThreadSanitizer does not see. The two functions that ask are not watched by it
// (sanitizer_sync::Unseen, from their first line, so that every message and copy of theirs goes
// within it); they keep nothing of an answer but copies of their own, and touch no data of another
// thread: the keyring's thread alone keeps the session and the last owner.
//
// Whether the keyring's collection of the app's items is locked, asked on the keyring's thread
// before a job: a job on a locked keyring would ask the desktop to prompt for its password and
// wait for that prompt without end. A keyring that does not say (none running, no such
// collection yet) is left to the job, which fails or makes it.
bool chaveiroBloqueado(std::chrono::milliseconds espera) {
  const sanitizer_sync::Unseen respostaDoQt;
  const QString servico = QStringLiteral("org.freedesktop.secrets");
  QDBusMessage pedido = QDBusMessage::createMethodCall(servico, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
  pedido << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QDBusMessage resposta = bus.call(pedido, QDBus::Block, static_cast<int>(espera.count()));
  // Asked after the keyring has answered (or been started by the bus for the question).
  QDBusMessage dono = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  dono << servico;
  const QDBusMessage donoAtual = bus.call(dono, QDBus::Block, static_cast<int>(espera.count()));
  if (donoAtual.type() == QDBusMessage::ReplyMessage && !donoAtual.arguments().isEmpty())
    seguirNovoChaveiro(Entrega::copiaPropria(donoAtual.arguments().constFirst().toString()));
  if (resposta.type() != QDBusMessage::ReplyMessage || resposta.arguments().isEmpty()) return false;
  return qvariant_cast<QDBusVariant>(resposta.arguments().constFirst()).variant().toBool();
}

const QString kSegredos = QStringLiteral("org.freedesktop.secrets");

QDBusMessage perguntar(const QString& caminho, const QString& interface, const QString& metodo,
                       const QVariantList& argumentos, std::chrono::milliseconds espera) {
  QDBusMessage pedido = QDBusMessage::createMethodCall(kSegredos, caminho, interface, metodo);
  pedido.setArguments(argumentos);
  return QDBusConnection::sessionBus().call(pedido, QDBus::Block, static_cast<int>(espera.count()));
}

// Reads one item on the keyring's thread straight from the keyring's bus interface, where the
// keyring client writes it (its attributes "server" and "user"; text items hold UTF-8). Reads do
// not go through the keyring library: it kept every answer of the keyring in memory, the secret's
// bytes included, so each read of the connection data stayed resident for good (megabytes each,
// several reads an update). The secret travels on the session bus in the clear, as any client's
// of the same user may ask for it.
Resposta lerPeloBarramento(const QString& servico, const QString& key, std::chrono::milliseconds espera) {
  const sanitizer_sync::Unseen respostaDoQt;
  Resposta r;
  const auto falha = [&r](const QDBusMessage& m) {
    r.erro = QKeychain::OtherError;
    r.textoDoErro = m.errorMessage().isEmpty() ? QStringLiteral("resposta inesperada do chaveiro")
                                                : Entrega::copiaPropria(m.errorMessage());
    return r;
  };
  const QString raiz = QStringLiteral("/org/freedesktop/secrets");
  const QString interfaceServico = QStringLiteral("org.freedesktop.Secret.Service");
  if (sessaoDeLeitura.isEmpty()) {
    const QDBusMessage s = perguntar(raiz, interfaceServico, QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}, espera);
    if (s.type() != QDBusMessage::ReplyMessage || s.arguments().size() < 2) return falha(s);
    sessaoDeLeitura = Entrega::copiaPropria(qvariant_cast<QDBusObjectPath>(s.arguments().at(1)).path());
  }
  static const QMetaType tipoDosAtributos = qDBusRegisterMetaType<QMap<QString, QString>>();
  Q_UNUSED(tipoDosAtributos);
  QMap<QString, QString> atributos{{QStringLiteral("server"), servico}, {QStringLiteral("user"), key}};
  const QDBusMessage busca =
      perguntar(raiz, interfaceServico, QStringLiteral("SearchItems"), {QVariant::fromValue(atributos)}, espera);
  if (busca.type() != QDBusMessage::ReplyMessage || busca.arguments().size() < 2) return falha(busca);
  const auto caminhos = [&busca](int i) {
    return qdbus_cast<QList<QDBusObjectPath>>(busca.arguments().at(i).value<QDBusArgument>());
  };
  const QList<QDBusObjectPath> abertos = caminhos(0);
  if (abertos.isEmpty()) {
    if (!caminhos(1).isEmpty()) {
      r.bloqueado = true;
    } else {
      r.erro = QKeychain::EntryNotFound;
    }
    return r;
  }
  const QDBusMessage segredo = perguntar(abertos.first().path(), QStringLiteral("org.freedesktop.Secret.Item"),
                                         QStringLiteral("GetSecret"),
                                         {QVariant::fromValue(QDBusObjectPath(sessaoDeLeitura))}, espera);
  if (segredo.type() != QDBusMessage::ReplyMessage || segredo.arguments().isEmpty()) {
    // A session the keyring no longer knows is opened afresh at the next read.
    sessaoDeLeitura.clear();
    return falha(segredo);
  }
  const QDBusArgument corpo = segredo.arguments().constFirst().value<QDBusArgument>();
  QDBusObjectPath sessao;
  QByteArray parametros;
  QByteArray valor;
  QString tipo;
  corpo.beginStructure();
  corpo >> sessao >> parametros >> valor >> tipo;
  corpo.endStructure();
  r.erro = QKeychain::NoError;
  r.texto = QString::fromUtf8(valor);
  valor.fill('\0');
  return r;
}

// Requests the keyring has not answered within their wait. While one is pending, every later
// request fails at once: a keyring that stopped answering costs one wait in a step, not one for
// each of its reads and writes. The count falls when the late job ends (it has its own bus
// timeouts), and the keyring is asked again.
std::atomic<int> semResposta{0};

// Where one request stands; the caller and the keyring's thread race to set it.
enum Estado : int { kEsperando, kRespondido, kAbandonado };

// Runs one job for `key` on the keyring's thread (a write hands it `texto`) and awaits its end on
// the caller's, for at most KeychainSecureStore::kEsperaDoChaveiro.
template <typename JobT>
QCoro::Task<Resposta> executar(const QString& servico, const QString& key, const QString& operacao,
                               QString texto = QString()) {
  if (semResposta.load() > 0)
    throw ErroChaveiro(ErroChaveiro::Motivo::SemResposta,
                       QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: o chaveiro não respondeu a um "
                                      "pedido anterior")
                           .arg(operacao, key));
  auto promessa = std::make_shared<QPromise<Resposta>>();
  auto estado = std::make_shared<std::atomic<int>>(kEsperando);
  QFuture<Resposta> futuro = promessa->future();
  promessa->start();
  const auto entregar = [promessa, estado](Resposta r) {
    {
      // The future's store is Qt's: the caller takes the answer over from the Publish. Storing
      // and finishing post the watcher's notices into the caller's list of posted events, as
      // Entrega::postar does, out of the sanitizer's sight.
      const sanitizer_sync::Unseen listaDoQt;
      promessa->addResult(std::move(r));
      sanitizer_sync::Publish(promessa.get());
      promessa->finish();
    }
    if (estado->exchange(kRespondido) == kAbandonado) semResposta.fetch_sub(1);
  };
  Entrega::postar(
      FioDoChaveiro::contexto(),
      [entregar, servico, key, texto = std::move(texto)]() mutable {
        if (chaveiroBloqueado(KeychainSecureStore::kEsperaDoChaveiro)) {
          texto.clear();
          Resposta r;
          r.bloqueado = true;
          entregar(std::move(r));
          return;
        }
        if constexpr (std::is_same_v<JobT, QKeychain::ReadPasswordJob>) {
          entregar(lerPeloBarramento(servico, key, KeychainSecureStore::kEsperaDoChaveiro));
          return;
        }
        // The job keeps references to its texts; they share nothing with the caller's.
        auto* job = new JobT(Entrega::copiaPropria(servico));
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(Entrega::copiaPropria(key));
        if constexpr (std::is_same_v<JobT, QKeychain::WritePasswordJob>) job->setTextData(texto);
        texto.clear();
        ++jobsEmCurso;
        QObject::connect(job, &QKeychain::Job::finished, job, [entregar, job] {
          --jobsEmCurso;
          Resposta r;
          r.erro = job->error();
          r.textoDoErro = Entrega::copiaPropria(job->errorString());
          if constexpr (std::is_same_v<JobT, QKeychain::ReadPasswordJob>) {
            if (r.erro == QKeychain::NoError) r.texto = job->textData();
          }
          entregar(std::move(r));
          job->deleteLater();
        });
        job->start();
      });
  // Listening starts before the job can end.
  QFutureWatcher<Resposta> observador;
  QCoro::Task<bool> fim =
      Async::sinalOuPrazo(&observador, &QFutureWatcherBase::finished, KeychainSecureStore::kEsperaDoChaveiro);
  observador.setFuture(futuro);
  const bool veio = co_await fim;
  if (!veio || futuro.resultCount() == 0) {
    int esperando = kEsperando;
    if (estado->compare_exchange_strong(esperando, kAbandonado)) semResposta.fetch_add(1);
    throw ErroChaveiro(ErroChaveiro::Motivo::SemResposta,
                       QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: sem resposta do chaveiro em %3 s")
                           .arg(operacao, key)
                           .arg(KeychainSecureStore::kEsperaDoChaveiro.count() / 1000));
  }
  sanitizer_sync::TakeOver(promessa.get());
  Resposta r = futuro.takeResult();
  if (r.bloqueado)
    throw ErroChaveiro(ErroChaveiro::Motivo::Bloqueado,
                       QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: o chaveiro está bloqueado")
                           .arg(operacao, key));
  co_return r;
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString servico) : _servico(std::move(servico)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  const QString operacao = QStringLiteral("ler");
  Resposta r = co_await executar<QKeychain::ReadPasswordJob>(_servico, key, operacao);
  if (r.erro == QKeychain::EntryNotFound) co_return std::nullopt;
  if (r.erro != QKeychain::NoError) falhar(operacao, key, r);
  co_return std::move(r.texto);
}

QCoro::Task<void> KeychainSecureStore::write(QString key, std::optional<QString> value) {
  if (!value) {
    co_await remove(std::move(key));
    co_return;
  }
  const QString operacao = QStringLiteral("gravar");
  const Resposta r = co_await executar<QKeychain::WritePasswordJob>(_servico, key, operacao, std::move(*value));
  if (r.erro != QKeychain::NoError) falhar(operacao, key, r);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
  const QString operacao = QStringLiteral("remover");
  const Resposta r = co_await executar<QKeychain::DeletePasswordJob>(_servico, key, operacao);
  if (r.erro != QKeychain::NoError && r.erro != QKeychain::EntryNotFound) falhar(operacao, key, r);
}
