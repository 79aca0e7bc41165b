// Rules kept in the secure store: removed accesses, PIN, version lock and Tesselink folder.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "infra/erro_app.h"
#include "memory_secure_store.h"
#include "routes/black_list_route.h"
#include "routes/cryptography_route.h"
#include "routes/local_store_route.h"
#include "routes/password_route.h"
#include "routes/widget_update_route.h"

namespace {

// The store key of the removed-access list. Tests read the raw stored text under it to check the
// '|' format.
const QString kChaveLista = QString::fromUtf8(SecureStore::kBlackList);

// addBlackList appends the id and a '|', skipping an id already present as a whole entry, so "1"
// is added even though "12" contains it. blackList splits on '|', and the trailing separator gives
// a final empty entry: "12|1|" reads as "12", "1", "". An empty store reads as just "".
TEST(BlackListRoute, AddsInOrderOnceEach) {
  MemorySecureStore store;
  BlackListRoute rota(store);
  EXPECT_EQ(aguardar(rota.blackList()), QStringList{QString()});
  aguardar(rota.addBlackList(QStringLiteral("12"), nullptr));
  aguardar(rota.addBlackList(QStringLiteral("1"), nullptr));
  EXPECT_EQ(store.valores.value(kChaveLista), QStringLiteral("12|1|"));
  aguardar(rota.addBlackList(QStringLiteral("12"), nullptr));
  aguardar(rota.addBlackList(QStringLiteral("1"), nullptr));
  EXPECT_EQ(store.valores.value(kChaveLista), QStringLiteral("12|1|"));
  EXPECT_EQ(aguardar(rota.blackList()), (QStringList{QStringLiteral("12"), QStringLiteral("1"), QString()}));
}

// The empty id is listed even when nothing is stored, and adding it writes nothing, so the key
// stays absent. Entries match whole, so with "7|" stored, "77" is not found.
TEST(BlackListRoute, AnEmptyIdAlwaysCountsAsRemoved) {
  MemorySecureStore store;
  BlackListRoute rota(store);
  EXPECT_TRUE(aguardar(rota.blackList()).contains(QString()));
  aguardar(rota.addBlackList(QString(), nullptr));
  EXPECT_FALSE(store.valores.contains(kChaveLista));
  store.valores.insert(kChaveLista, QStringLiteral("7|"));
  EXPECT_TRUE(aguardar(rota.blackList()).contains(QString()));
  EXPECT_FALSE(aguardar(rota.blackList()).contains(QStringLiteral("77")));
}

// With falhar set, the memory store fails every call, and both the write and the read end in
// ErroApp.
TEST(BlackListRoute, AStoreErrorFailsTheCall) {
  MemorySecureStore store;
  store.falhar = true;
  EXPECT_THROW(aguardar(BlackListRoute(store).addBlackList(QStringLiteral("1"), nullptr)), ErroApp);
  EXPECT_THROW(aguardar(BlackListRoute(store).blackList()), ErroApp);
}

// The app-wide state reloads its accesses after a removal, and the removed one is gone.
TEST(BlackListRoute, RemovingReloadsTheAppWideState) {
  // The token and the connection data must share the validator, since cifrarConexao encrypts with
  // it and getConexaoCloud reads both back to decrypt the two accesses.
  MemorySecureStore store;
  const QString validador = QStringLiteral("A1B2C3D4CPU");
  store.valores.insert(QString::fromUtf8(SecureStore::kValidationToken), validador);
  store.valores.insert(
      QString::fromUtf8(SecureStore::kJsonEncrypt),
      cifrarConexao(R"({"Validade":"2026-12-15T10:00:00","Acessos":[{"Id":"1","Chaves":{},"Credenciais":{}},)"
                    R"({"Id":"2","Chaves":{},"Credenciais":{}}]})",
                    validador));
  // Both callbacks reach the same store, so a reload after the removal reads the updated list
  // alongside the same encrypted accesses.
  WidgetUpdateRoute::Servicos servicos;
  servicos.blackList = [&] { return BlackListRoute(store).blackList(); };
  servicos.getConexaoCloud = [&] { return CryptographyRoute(store).getConexaoCloud(); };
  WidgetUpdateRoute estado(servicos);
  aguardar(estado.getAcess());
  ASSERT_EQ(estado.acessos().size(), 2);

  // The spy is attached before the removal so that a changed signal sent during it is not missed.
  QSignalSpy mudou(&estado, &WidgetUpdateRoute::changed);
  // Passing the state, where other tests pass nullptr, makes the removal reload it.
  aguardar(BlackListRoute(store).addBlackList(QStringLiteral("1"), &estado));
  // The signal may already have fired by the time the removal returns, so the count is checked
  // before waiting up to five seconds.
  ASSERT_TRUE(mudou.count() > 0 || mudou.wait(5000));
  ASSERT_EQ(estado.acessos().size(), 1);
  EXPECT_EQ(estado.acessos().front().id, QStringLiteral("2"));
}

// The PIN is stored as plain text under kPassword, and get is none before a save and after remove.
// viewMessage reads false until viewMessageSave writes "true".
TEST(PasswordRoute, SaveGetRemoveAndTheNoticeFlag) {
  MemorySecureStore store;
  PasswordRoute rota(store);
  EXPECT_EQ(aguardar(rota.get()), std::nullopt);
  aguardar(rota.save(QStringLiteral("4821")));
  EXPECT_EQ(aguardar(rota.get()), QStringLiteral("4821"));
  EXPECT_EQ(store.valores.value(QString::fromUtf8(SecureStore::kPassword)), QStringLiteral("4821"));
  aguardar(rota.remove());
  EXPECT_EQ(aguardar(rota.get()), std::nullopt);

  EXPECT_FALSE(aguardar(rota.viewMessage()));
  aguardar(rota.viewMessageSave());
  EXPECT_EQ(store.valores.value(QString::fromUtf8(SecureStore::kViewMessagePassword)), QStringLiteral("true"));
  EXPECT_TRUE(aguardar(rota.viewMessage()));
}

// setJsonEncrypt(nullopt) removes the key rather than storing an empty value, and
// resetValidationToken removes the token key.
TEST(LocalStoreRoute, TypedKeys) {
  MemorySecureStore store;
  LocalStoreRoute rota(store);
  aguardar(rota.setDirectoryTesselink(QStringLiteral("/opt/Tesselink")));
  EXPECT_EQ(aguardar(rota.directoryTesselink()), QStringLiteral("/opt/Tesselink"));

  aguardar(rota.setJsonEncrypt(QStringLiteral("abc=")));
  EXPECT_EQ(aguardar(rota.jsonEncrypt()), QStringLiteral("abc="));
  aguardar(rota.setJsonEncrypt(std::nullopt));
  EXPECT_FALSE(store.valores.contains(QString::fromUtf8(SecureStore::kJsonEncrypt)));

  store.valores.insert(QString::fromUtf8(SecureStore::kValidationToken), QStringLiteral("X"));
  aguardar(rota.resetValidationToken());
  EXPECT_FALSE(store.valores.contains(QString::fromUtf8(SecureStore::kValidationToken)));
}

}  // namespace
