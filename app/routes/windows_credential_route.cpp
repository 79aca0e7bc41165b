/*
 * Keeps Remote Desktop server credentials in the injected store. Each public method builds the
 * target and the user name from an access and calls the store, and it turns any exception into a
 * logged ErroApp that carries one fixed message per operation.
 */
#include "routes/windows_credential_route.h"

#include "infra/erro_app.h"
#include "infra/registro_log.h"

namespace {

// Logs the fixed message with the cause's text and stack, then throws ErroApp with the fixed
// message alone, so callers see only that message and never the cause.
[[noreturn]] void falhar(const char* texto, const std::exception& causa) {
  RegistroLog::instancia().erro(QString::fromUtf8(texto), textoDoErro(causa), stackDoErro(causa));
  throw ErroApp(QString::fromUtf8(texto));
}

// Writing replaces any earlier credential of the target.
QCoro::Task<void> gravar(CredentialStore& store, const Acesso& acesso) {
  const QString alvo = WindowsCredentialRoute::target(acesso);
  // An absent password is stored as an empty one.
  const CredentialStore::Credencial credencial{WindowsCredentialRoute::usuario(acesso),
                                               acesso.credenciais.senha.value_or(QString())};
  co_await store.write(alvo, credencial);
}

}  // namespace

WindowsCredentialRoute::WindowsCredentialRoute(CredentialStore& store) : _store(store) {}

QString WindowsCredentialRoute::target(const Acesso& acesso) {
  return QStringLiteral("TERMSRV/") + acesso.credenciais.endereco.value_or(QString());
}

QString WindowsCredentialRoute::usuario(const Acesso& acesso) {
  const QString dominio = acesso.credenciais.dominio.value_or(QString());
  const QString nome = acesso.credenciais.usuario.value_or(QString());
  return dominio.isEmpty() ? nome : dominio + QLatin1Char('\\') + nome;
}

QCoro::Task<void> WindowsCredentialRoute::createAll(QList<Acesso> acessos) {
  try {
    // The first failure stops the loop, and the credentials written before it stay in the store.
    for (const Acesso& acesso : acessos) {
      if (acesso.usaRemoteDesktop()) co_await gravar(_store, acesso);
    }
  } catch (const std::exception& e) {
    falhar(kErroSalvar, e);
  }
}

QCoro::Task<void> WindowsCredentialRoute::update(Acesso acesso) {
  if (!acesso.usaRemoteDesktop()) co_return;
  try {
    co_await gravar(_store, acesso);
  } catch (const std::exception& e) {
    falhar(kErroAtualizar, e);
  }
}

QCoro::Task<void> WindowsCredentialRoute::remove(Acesso acesso) {
  bool existia = false;
  try {
    const QString alvo = target(acesso);
    existia = co_await _store.remove(alvo);
  } catch (const std::exception& e) {
    falhar(kErroExcluir, e);
  }
  // This check is outside the try, so a credential that did not exist throws ErroApp without
  // writing a log entry.
  if (!existia) throw ErroApp(QString::fromUtf8(kErroExcluir));
}

QCoro::Task<bool> WindowsCredentialRoute::verify(Acesso acesso) {
  try {
    const QString alvo = target(acesso);
    const std::optional<CredentialStore::Credencial> lida = co_await _store.read(alvo);
    co_return lida.has_value();
  } catch (const std::exception& e) {
    falhar(kErroVerificar, e);
  }
}
