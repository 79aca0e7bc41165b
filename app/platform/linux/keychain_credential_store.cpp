/*
 * Keeps one credential per target in the secure store, as compact JSON under the fixed key
 * `kChave`. `read` parses that JSON back into a `Credencial`. `remove` reads the item first so it
 * can report whether one existed.
 */
#include "platform/linux/keychain_credential_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "infra/erro_app.h"
#include "platform/linux/keychain_secure_store.h"

namespace {

const QString kUsuario = QStringLiteral("usuario");
const QString kSegredo = QStringLiteral("segredo");

}  // namespace

QCoro::Task<void> KeychainCredentialStore::write(QString target, Credencial credencial) {
  const QJsonObject objeto{{kUsuario, credencial.usuario}, {kSegredo, credencial.segredo}};
  KeychainSecureStore item(target);
  const QString chave = QString::fromUtf8(kChave);
  // For example, usuario "u" and segredo "s" are stored as the text {"segredo":"s","usuario":"u"}.
  const std::optional<QString> texto = QString::fromUtf8(QJsonDocument(objeto).toJson(QJsonDocument::Compact));
  co_await item.write(chave, texto);
}

QCoro::Task<std::optional<CredentialStore::Credencial>> KeychainCredentialStore::read(QString target) {
  KeychainSecureStore item(target);
  const QString chave = QString::fromUtf8(kChave);
  const std::optional<QString> texto = co_await item.read(chave);
  if (!texto) co_return std::nullopt;
  const QJsonDocument documento = QJsonDocument::fromJson(texto->toUtf8());
  // A missing item gives none, but text that is not a JSON object throws.
  if (!documento.isObject()) throw ErroApp(QStringLiteral("Credencial ilegível no armazenamento seguro"));
  const QJsonObject objeto = documento.object();
  // A field that is absent or not a string reads as an empty string.
  co_return Credencial{objeto.value(kUsuario).toString(), objeto.value(kSegredo).toString()};
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString target) {
  KeychainSecureStore item(target);
  const QString chave = QString::fromUtf8(kChave);
  // Reading first lets the result tell the caller whether anything was removed.
  const std::optional<QString> lido = co_await item.read(chave);
  const bool existia = lido.has_value();
  if (existia) co_await item.remove(chave);
  co_return existia;
}
