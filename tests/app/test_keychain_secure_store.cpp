// The secure store against the real keyring of the test session (session bus + unlocked
// gnome-keyring from scripts/with-session.sh). Without them these tests fail.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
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

// Run only as the child of the test below, in an environment with no session bus.
TEST(KeychainSemSessao, DISABLED_GravarFalhaComErroClaro) {
  KeychainSecureStore store(qEnvironmentVariable("CN_TEST_SERVICO", servicoUnico()));
  try {
    aguardar(store.write(QString::fromUtf8(SecureStore::kPassword), QStringLiteral("1234")), std::chrono::seconds(20));
    ADD_FAILURE() << "gravou sem chaveiro";
  } catch (const ErroApp& e) {
    std::printf("erro: %s\n", e.what());
  }
  EXPECT_THROW(aguardar(store.read(QString::fromUtf8(SecureStore::kPassword)), std::chrono::seconds(20)), ErroApp);
}

// With no keyring reachable the store reports an error: it neither hangs nor writes elsewhere.
TEST(KeychainSecureStore, NoKeyringIsAClearErrorNotAHang) {
  QProcess filho;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/cn-no-bus"));
  env.remove(QStringLiteral("DISPLAY"));
  const QString servico = servicoUnico();
  env.insert(QStringLiteral("CN_TEST_SERVICO"), servico);
  filho.setProcessEnvironment(env);
  filho.setProcessChannelMode(QProcess::MergedChannels);
  filho.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=KeychainSemSessao.DISABLED_GravarFalhaComErroClaro")});
  ASSERT_TRUE(filho.waitForFinished(60000)) << "the store hung with no keyring";
  const QString saida = QString::fromUtf8(filho.readAll());
  EXPECT_EQ(filho.exitCode(), 0) << saida.toStdString();
  EXPECT_TRUE(saida.contains(QStringLiteral("erro: Erro ao gravar \"app:password\" no armazenamento seguro")))
      << saida.toStdString();
  // A settings-file fallback would have left the service's name in a plain file.
  EXPECT_FALSE(textoEmArquivoSimples(servico));
}

}  // namespace
