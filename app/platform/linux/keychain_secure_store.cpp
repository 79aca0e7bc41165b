#include "platform/linux/keychain_secure_store.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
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
  QString texto;  // what a read found
};

[[noreturn]] void falhar(const QString& operacao, const QString& key, const Resposta& resposta) {
  throw ErroApp(QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: %3")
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

// A keyring that stops answering must not hang the app: the wait is bounded, and a job that
// outlives it is deleted on its own thread when it ends.
constexpr std::chrono::seconds kEsperaMaxima{60};

// Runs one job for `key` on the keyring's thread (a write hands it `texto`) and awaits its end on
// the caller's.
template <typename JobT>
QCoro::Task<Resposta> executar(const QString& servico, const QString& key, const QString& operacao,
                               QString texto = QString()) {
  auto promessa = std::make_shared<QPromise<Resposta>>();
  QFuture<Resposta> futuro = promessa->future();
  promessa->start();
  Entrega::postar(
      FioDoChaveiro::contexto(),
      [promessa, servico, key, texto = std::move(texto)]() mutable {
        // The job keeps references to its texts; they share nothing with the caller's.
        auto* job = new JobT(Entrega::copiaPropria(servico));
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(Entrega::copiaPropria(key));
        if constexpr (std::is_same_v<JobT, QKeychain::WritePasswordJob>) job->setTextData(texto);
        texto.clear();
        QObject::connect(job, &QKeychain::Job::finished, job, [promessa, job] {
          Resposta r;
          r.erro = job->error();
          r.textoDoErro = Entrega::copiaPropria(job->errorString());
          if constexpr (std::is_same_v<JobT, QKeychain::ReadPasswordJob>) {
            if (r.erro == QKeychain::NoError) r.texto = job->textData();
          }
          promessa->addResult(std::move(r));
          // The future's store is Qt's: the caller takes the answer over from here.
          sanitizer_sync::Publish(promessa.get());
          promessa->finish();
          job->deleteLater();
        });
        job->start();
      });
  // Listening starts before the job can end.
  QFutureWatcher<Resposta> observador;
  QCoro::Task<bool> fim = Async::sinalOuPrazo(&observador, &QFutureWatcherBase::finished, kEsperaMaxima);
  observador.setFuture(futuro);
  if (!co_await fim || futuro.resultCount() == 0)
    throw ErroApp(QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: sem resposta do chaveiro")
                      .arg(operacao, key));
  sanitizer_sync::TakeOver(promessa.get());
  co_return futuro.takeResult();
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
