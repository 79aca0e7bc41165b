// Credentials of Remote Desktop accesses in the real keyring of the test session.
#include <QUuid>

#include <gtest/gtest.h>

#include "memory_credential_store.h"
#include "platform/linux/keychain_credential_store.h"
#include "routes/windows_credential_route.h"
#include "service_test.h"

using fake::erroDe;

namespace {

// What `erroDe` gives when the operation raised no error.
const QString kSemErro = QStringLiteral("<sem erro>");

// Works against the session's real keyring through KeychainCredentialStore, with the route under
// test built on it.
class CredencialTest : public ::testing::Test {
 protected:
  KeychainCredentialStore store;
  WindowsCredentialRoute rota{store};
  // Addresses of their own: parallel test programs never see each other's items.
  const QString sufixo = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // Every access built by `acesso` is kept here, so that TearDown can delete its item.
  QList<Acesso> criados;

  // The address is `<nome>.<sufixo>` with user "joao". In these tests, tecnologia 0 is the kind
  // that gets stored, and 1 or nullopt are not.
  Acesso acesso(const char* nome, std::optional<int> tecnologia, const char* dominio, const char* senha) {
    Acesso a;
    a.tecnologia = tecnologia;
    a.credenciais.endereco = QStringLiteral("%1.%2").arg(QString::fromUtf8(nome), sufixo);
    a.credenciais.dominio = QString::fromUtf8(dominio);
    a.credenciais.usuario = QStringLiteral("joao");
    a.credenciais.senha = QString::fromUtf8(senha);
    criados.append(a);
    return a;
  }
  // Reads straight from the keyring under the route's own target name, bypassing the route.
  std::optional<CredentialStore::Credencial> lida(const Acesso& a) {
    return aguardar(store.read(WindowsCredentialRoute::target(a)));
  }
  // Removes the target of every access built, including ones never stored.
  void TearDown() override {
    for (const Acesso& a : criados) aguardar(store.remove(WindowsCredentialRoute::target(a)));
  }
};

TEST_F(CredencialTest, CreateAllStoresRemoteDesktopAccessesOnly) {
  const Acesso comDominio = acesso("rdp1", 0, "EMPRESA", "s e\"n'h$a");
  const Acesso quorix = acesso("quorix", 1, "", "q");
  const Acesso semTecnologia = acesso("sem", std::nullopt, "", "q");
  const Acesso semDominio = acesso("rdp2", 0, "", "outra");
  ASSERT_EQ(erroDe(rota.createAll({comDominio, quorix, semTecnologia, semDominio})), kSemErro);

  EXPECT_EQ(WindowsCredentialRoute::target(comDominio), QStringLiteral("TERMSRV/rdp1.") + sufixo);
  EXPECT_EQ(lida(comDominio), (CredentialStore::Credencial{QStringLiteral("EMPRESA\\joao"), QStringLiteral("s e\"n'h$a")}));
  EXPECT_EQ(lida(semDominio), (CredentialStore::Credencial{QStringLiteral("joao"), QStringLiteral("outra")}));
  EXPECT_FALSE(lida(quorix).has_value());
  EXPECT_FALSE(lida(semTecnologia).has_value());
  EXPECT_TRUE(aguardar(rota.verify(comDominio)));
  EXPECT_FALSE(aguardar(rota.verify(quorix)));
}

// update overwrites user and password in place. For a tecnologia 1 access it succeeds but stores
// nothing.
TEST_F(CredencialTest, UpdateReplacesAndSkipsQuorix) {
  Acesso a = acesso("rdp", 0, "", "antiga");
  ASSERT_EQ(erroDe(rota.createAll({a})), kSemErro);
  a.credenciais.senha = QStringLiteral("nova");
  a.credenciais.dominio = QStringLiteral("D");
  ASSERT_EQ(erroDe(rota.update(a)), kSemErro);
  EXPECT_EQ(lida(a), (CredentialStore::Credencial{QStringLiteral("D\\joao"), QStringLiteral("nova")}));

  const Acesso quorix = acesso("quorix", 1, "", "q");
  ASSERT_EQ(erroDe(rota.update(quorix)), kSemErro);
  EXPECT_FALSE(lida(quorix).has_value());
}

// remove deletes the stored item whatever the access's tecnologia now is. A second remove finds
// nothing and fails with kErroExcluir.
TEST_F(CredencialTest, RemoveWhateverTheTechnologyAndFailWhenNone) {
  Acesso a = acesso("rdp", 0, "", "x");
  ASSERT_EQ(erroDe(rota.createAll({a})), kSemErro);
  a.tecnologia = 1;  // the access changed technology since: its credential still goes
  EXPECT_EQ(erroDe(rota.remove(a)), kSemErro);
  EXPECT_FALSE(aguardar(rota.verify(a)));
  EXPECT_EQ(erroDe(rota.remove(a)), QString::fromUtf8(WindowsCredentialRoute::kErroExcluir));
}

// When the store fails, each operation reports its own text: saving, updating, deleting or
// verifying.
TEST(CredencialFalhas, EachOperationGivesItsText) {
  MemoryCredentialStore store;
  store.falhar = true;
  WindowsCredentialRoute rota(store);
  Acesso a;
  a.tecnologia = 0;
  a.credenciais.endereco = QStringLiteral("srv");
  EXPECT_EQ(erroDe(rota.createAll({a})), QString::fromUtf8(WindowsCredentialRoute::kErroSalvar));
  EXPECT_EQ(erroDe(rota.update(a)), QString::fromUtf8(WindowsCredentialRoute::kErroAtualizar));
  EXPECT_EQ(erroDe(rota.remove(a)), QString::fromUtf8(WindowsCredentialRoute::kErroExcluir));
  EXPECT_EQ(erroDe(rota.verify(a)), QString::fromUtf8(WindowsCredentialRoute::kErroVerificar));
}

}  // namespace
