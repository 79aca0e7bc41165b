// The secure store against the real keyring of the test session (session bus + unlocked
// gnome-keyring from scripts/with-session.sh). Without them these tests fail.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>
#include "aguardar.h"

#include "infra/erro_app.h"
#include "platform/linux/keychain_secure_store.h"

namespace {

// A service name of its own, so parallel test programs never see each other's items.
QString servicoUnico() {
  return QStringLiteral("cloudnorvale-test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

const char* const kChaves[] = {SecureStore::kJsonEncrypt,          SecureStore::kValidationToken,
                               SecureStore::kBlackList,            SecureStore::kPassword,
                               SecureStore::kViewMessagePassword,  SecureStore::kLockedVersion,
                               SecureStore::kDirectoryTesselink};

// True when a plain file under the folders a settings-file fallback would use holds `texto`.
bool textoEmArquivoSimples(const QString& texto) {
  const QStringList pastas = {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)};
  for (const QString& pasta : pastas) {
    QDirIterator it(pasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.size() < (1 << 20) && f.open(QIODevice::ReadOnly) && f.readAll().contains(texto.toUtf8())) return true;
    }
  }
  return false;
}

TEST(KeychainSecureStore, EveryKeyRoundTripsThroughTheKeyring) {
  KeychainSecureStore store(servicoUnico());
  for (const char* chave : kChaves) {
    SCOPED_TRACE(chave);
    const QString k = QString::fromUtf8(chave);
    const QString valor = QStringLiteral("valor de %1 — ção ✓ %2").arg(k, QUuid::createUuid().toString());
    EXPECT_EQ(aguardar(store.read(k)), std::nullopt);
    aguardar(store.write(k, valor));
    EXPECT_EQ(aguardar(store.read(k)), valor);
    EXPECT_FALSE(textoEmArquivoSimples(valor));
  }
  // A second store over the same service sees what the first wrote: the keyring holds it.
  KeychainSecureStore outro(store.servico());
  for (const char* chave : kChaves) EXPECT_TRUE(aguardar(outro.read(QString::fromUtf8(chave))).has_value());
  for (const char* chave : kChaves) aguardar(store.remove(QString::fromUtf8(chave)));
  for (const char* chave : kChaves) EXPECT_EQ(aguardar(outro.read(QString::fromUtf8(chave))), std::nullopt);
}

TEST(KeychainSecureStore, WritingNoneRemovesAndOverwritingReplaces) {
  KeychainSecureStore store(servicoUnico());
  const QString k = QString::fromUtf8(SecureStore::kJsonEncrypt);
  aguardar(store.write(k, QStringLiteral("primeiro")));
  aguardar(store.write(k, QStringLiteral("segundo")));
  EXPECT_EQ(aguardar(store.read(k)), QStringLiteral("segundo"));
  aguardar(store.write(k, std::nullopt));
  EXPECT_EQ(aguardar(store.read(k)), std::nullopt);
  // Removing what is not there is no error, and an empty text is a value, not none.
  EXPECT_NO_THROW(aguardar(store.remove(k)));
  aguardar(store.write(k, QString()));
  const auto vazio = aguardar(store.read(k));
  ASSERT_TRUE(vazio.has_value());
  EXPECT_TRUE(vazio->isEmpty());
  aguardar(store.remove(k));
}

TEST(KeychainSecureStore, ALargeValueSurvives) {
  KeychainSecureStore store(servicoUnico());
  const QString k = QString::fromUtf8(SecureStore::kJsonEncrypt);
  QString grande;
  for (int i = 0; i < 20000; ++i) grande += QChar(u'A' + i % 26);
  aguardar(store.write(k, grande));
  EXPECT_EQ(aguardar(store.read(k)), grande);
  aguardar(store.remove(k));
}

}  // namespace
