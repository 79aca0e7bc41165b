#include "platform/linux/keychain_secure_store.h"

#include <chrono>
#include <memory>

#include <qt6keychain/keychain.h>

#include "infra/async.h"
#include "infra/erro_app.h"

namespace {

[[noreturn]] void falhar(const QString& operacao, const QString& key, const QKeychain::Job& job) {
  throw ErroApp(QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: %3")
                    .arg(operacao, key, job.errorString()));
}

// Jobs run on the event loop; each is owned here, never auto-deleted under the coroutine.
template <typename JobT>
std::unique_ptr<JobT> novoJob(const QString& servico, const QString& key) {
  auto job = std::make_unique<JobT>(servico);
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// A keyring that stops answering must not hang the app: the wait is bounded, and a job that
// outlives it deletes itself when it ends.
constexpr std::chrono::seconds kEsperaMaxima{60};

template <typename JobT>
QCoro::Task<void> executar(std::unique_ptr<JobT>& job, const QString& operacao, const QString& key) {
  // Listening starts before the job does: a job may finish inside start().
  QCoro::Task<bool> fim = Async::sinalOuPrazo(job.get(), &QKeychain::Job::finished, kEsperaMaxima);
  job->start();
  const bool emitido = co_await fim;
  if (!emitido) {
    job.release()->setAutoDelete(true);
    throw ErroApp(QStringLiteral("Erro ao %1 \"%2\" no armazenamento seguro: sem resposta do chaveiro")
                      .arg(operacao, key));
  }
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString servico) : _servico(std::move(servico)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  auto job = novoJob<QKeychain::ReadPasswordJob>(_servico, key);
  co_await executar(job, QStringLiteral("ler"), key);
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) falhar(QStringLiteral("ler"), key, *job);
  co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, std::optional<QString> value) {
  if (!value) {
    co_await remove(std::move(key));
    co_return;
  }
  auto job = novoJob<QKeychain::WritePasswordJob>(_servico, key);
  job->setTextData(*value);
  co_await executar(job, QStringLiteral("gravar"), key);
  if (job->error() != QKeychain::NoError) falhar(QStringLiteral("gravar"), key, *job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
  auto job = novoJob<QKeychain::DeletePasswordJob>(_servico, key);
  co_await executar(job, QStringLiteral("remover"), key);
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
    falhar(QStringLiteral("remover"), key, *job);
}
