// The accesses screen and the delete-access dialog end to end: the connection data stored
// encrypted in the session's real keyring, the keyword calls answered by the fake web service,
// the removal kept across a fresh load of the state.
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include "cifrar_conexao.h"
#include "platform/linux/keychain_secure_store.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "service_test.h"
#include "ui_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/excluir_acesso_dialog.h"
#include "views/cloud_norvale.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"

using namespace teste_ui;

namespace {

const QString kValidador = QStringLiteral("1A2B3C4DBFEBFBFF000906EA");

class FluxoAcessos : public fake::ServiceTest {
 protected:
  void SetUp() override { SecureStore::definirPadrao(store); }
  void TearDown() override {
    raiz.reset();
    drenar();
    for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken, SecureStore::kBlackList})
      aguardar(store->remove(QString::fromUtf8(chave)));
    SecureStore::definirPadrao(nullptr);
  }

  // A state with the app's own services, loaded from the keyring, under a shown root.
  void iniciar() {
    raiz.reset();
    drenar();
    auto* estado = new WidgetUpdateRoute;
    aguardar(estado->getAcess());
    raiz = raizEm(estado, QStringLiteral("/acessos"));
    nav = raiz->navigator();
  }
  QStringList nomesNaLista() {
    AcessosView* tela = nav->topo()->findChild<AcessosView*>();
    if (tela == nullptr) return {QStringLiteral("<sem tela>")};
    tela->dropdown()->abrir();
    QStringList r;
    for (const Acesso& a : tela->dropdown()->filtrados()) r << acessoItemAsString(a);
    tela->dropdown()->popup()->hide();
    return r;
  }

  // A keyring service of its own: parallel test programs never see each other's items.
  std::shared_ptr<KeychainSecureStore> store = std::make_shared<KeychainSecureStore>(
      QStringLiteral("cloudnorvale-test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
};

TEST_F(FluxoAcessos, TresAcessosGuardadosUmExcluidoContinuaExcluido) {
  const QByteArray claro =
      R"({"Validade":"2026-06-10T08:58:30","Acessos":[)"
      R"({"Id":"101","Selecionado":false,"NomeUsuario":"ana","Fantasia":"Alfa","Documento":"11222333000181","Chaves":{},"Credenciais":{},"Tecnologia":1},)"
      R"({"Id":"102","Selecionado":true,"NomeUsuario":"bruno","Fantasia":"Beta","Documento":"12345678901","Chaves":{},"Credenciais":{},"Tecnologia":1},)"
      R"({"Id":"103","Selecionado":false,"NomeUsuario":"carla","Fantasia":"Gama","Chaves":{},"Credenciais":{},"Tecnologia":1}]})";
  aguardar(store->write(QString::fromUtf8(SecureStore::kValidationToken), kValidador));
  aguardar(store->write(QString::fromUtf8(SecureStore::kJsonEncrypt), cifrarConexao(claro, kValidador)));
  responder("POST", "Servidor/VerificaNecessidadePalavraChave", R"({"sucesso":true})");
  responder("POST", "Servidor/VerificarPalavraChave", R"({"sucesso":true})");

  iniciar();
  ASSERT_EQ(nav->nomes(), QStringList{"/acessos"});
  EXPECT_EQ(nomesNaLista(), (QStringList{"ana - Alfa", "bruno - Beta", "carla - Gama"}));

  // Pick "bruno" through the list, then delete it through the dialog.
  AcessosView* tela = nav->topo()->findChild<AcessosView*>();
  tela->dropdown()->abrir();
  tela->dropdown()->escolher(1);
  drenar();
  ASSERT_NE(tela->dropdown()->botaoExcluir(), nullptr);
  EXPECT_EQ(tela->dados()->documento()->valor()->text(), "123.456.789-01");
  QTest::mouseClick(tela->dropdown()->botaoExcluir(), Qt::LeftButton);
  auto* dialogo = nav->topo()->findChild<ExcluirAcessoDialog*>();
  ASSERT_NE(dialogo, nullptr);
  ASSERT_TRUE(esperarAte([&] { return dialogo->campoPalavraChave() != nullptr && !dialogo->carregando(); }, 5000));
  QTest::keyClicks(dialogo->campoAcesso()->lineEdit(), QStringLiteral("bruno"));
  QTest::keyClicks(dialogo->campoPalavraChave()->lineEdit(), QStringLiteral("palavra"));
  QTest::mouseClick(dialogo->botaoConfirmar(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return nav->topo()->findChild<AcessoExcluidoDialog*>() != nullptr; }, 5000));
  ASSERT_TRUE(esperarAte([&] { return raiz->estado()->acessos().size() == 2; }, 5000));

  QTest::mouseClick(nav->topo()->findChild<AcessoExcluidoDialog*>()->botaoOk(), Qt::LeftButton);
  drenar();
  EXPECT_EQ(nav->nomes().last(), "/acessos");
  EXPECT_EQ(nomesNaLista(), (QStringList{"ana - Alfa", "carla - Gama"}));
  EXPECT_EQ(aguardar(store->read(QString::fromUtf8(SecureStore::kBlackList))), QStringLiteral("102|"));

  // A fresh state reads the keyring again: still gone.
  iniciar();
  EXPECT_EQ(nomesNaLista(), (QStringList{"ana - Alfa", "carla - Gama"}));
}

}  // namespace
