// The new-access wizard against the fake web service, with the session's real keyring for the
// connection data and the credentials, and uninstall entries in a private folder.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cifrar_conexao.h"
#include "memory_credential_store.h"
#include "infra/settings.h"
#include "platform/credential_store.h"
#include "platform/linux/ini_installed_products.h"
#include "platform/linux/keychain_secure_store.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "routes/windows_credential_route.h"
#include "service_test.h"
#include "ui_helpers.h"
#include "views/acessos/acessos_view.h"
#include "views/acessos/novo_acesso_view.h"
#include "views/cloud_norvale.h"
#include "widget/form/botao_padrao_widget.h"

using namespace teste_ui;
using Json = nlohmann::ordered_json;

namespace {

// Device validation token. It is written to the keyring before loading, and it is the key passed
// to cifrarConexao. A response encrypted under any other key fails to decrypt, as in the "objeto
// que não decifra" case.
const QString kValidador = QStringLiteral("1A2B3C4DBFEBFBFF000906EA");

// Uninstall entries that count how often they are searched.
class ProdutosContados : public IniInstalledProducts {
 public:
  // Searches only the private folder it is given, so the .ini files the tests write are the only
  // uninstall entries the registration can find.
  explicit ProdutosContados(const QString& raiz) : IniInstalledProducts({raiz}) {}
  // Each search is counted and then handed to the real reader. RegistrationTable uses buscas > 0
  // to tell whether the registration looked at installed products at all.
  std::optional<QList<Entrada>> entradas() const override {
    ++buscas;
    return IniInstalledProducts::entradas();
  }
  // mutable because entradas() is const.
  mutable int buscas = 0;
};

QString chave(const char* k) { return QString::fromUtf8(k); }

// The keyring is the session's real one, under a service name unique to each fixture instance.
// Every address gets a per-instance suffix, so entries from other runs or tests cannot collide
// with these.
class NovoAcesso : public fake::ServiceTest {
 public:
  // SetUp sets no CredentialStore default, so credentials go to the real one unless a test
  // installs its own. ASSERT stops the test early if the temporary folder could not be made.
  void SetUp() override {
    ASSERT_TRUE(pasta.isValid());
    SecureStore::definirPadrao(store);
    InstalledProducts::definirPadrao(produtos);
  }
  // The root goes first, and drenar runs its deferred deletions and completions, so nothing still
  // writes to the stores while they are being cleared.
  void TearDown() override {
    raiz.reset();
    drenar();
    // The keyring persists between processes, so every key a registration may write is removed
    // here.
    for (const char* k : {SecureStore::kJsonEncrypt, SecureStore::kValidationToken, SecureStore::kBlackList,
                          SecureStore::kDirectoryTesselink})
      aguardar(store->remove(chave(k)));
    // The override is dropped before the removals, so they go to the store padrao() gives without
    // one, not to a refusing store a test installed.
    CredentialStore::definirPadrao(nullptr);
    // alvos holds every credential target that conexao built, plus any the test added by hand.
    for (const QString& alvo : alvos) aguardar(CredentialStore::padrao().remove(alvo));
    SecureStore::definirPadrao(nullptr);
    InstalledProducts::definirPadrao(nullptr);
  }

  // A failed open makes the ASSERT return from this void helper, so nothing is written.
  void instalar(const char* arquivo, const char* texto) {
    QFile f(pasta.filePath(QString::fromUtf8(arquivo)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(texto);
  }
  // Has an InstallLocation. RemoteDesktopCredentialsAreStored expects "/opt/tesselink" under
  // kDirectoryTesselink.
  void instalarTesselink() {
    instalar("tesselink.ini", "DisplayName=Tesselink Client\nUninstallString=/opt/tesselink/remover\n"
                              "InstallLocation=/opt/tesselink\n");
  }
  // Only InstallSource, with no InstallLocation.
  void instalarSpoolhaven() { instalar("spoolhaven.ini", "DisplayName=Spoolhaven Print\nInstallSource=/opt/spool\n"); }

  // Connection data with one access per (id, Tecnologia), each on an address of this test.
  QByteArray conexao(const std::vector<std::pair<const char*, int>>& acessos) {
    Json lista = Json::array();
    for (const auto& [id, tecnologia] : acessos) {
      // For example, id "7" gives "7.<sufixo>", and its target "TERMSRV/7.<sufixo>" is recorded
      // for cleanup and for credential reads.
      const std::string endereco = std::string(id) + "." + sufixo.toStdString();
      alvos << QStringLiteral("TERMSRV/") + QString::fromStdString(endereco);
      // Every access carries credentials u/s, whatever its Tecnologia. The tests show that only
      // Tecnologia 0 credentials end up in the CredentialStore.
      lista.push_back({{"Id", id},
                       {"Selecionado", false},
                       {"NomeUsuario", std::string("usuario") + id},
                       {"Fantasia", std::string("Empresa ") + id},
                       {"Chaves", Json::object()},
                       {"Credenciais", {{"Endereco", endereco}, {"Usuario", "u"}, {"Senha", "s"}}},
                       {"Tecnologia", tecnologia}});
    }
    // The plain JSON bytes that callers then encrypt with cifrarConexao.
    return QByteArray::fromStdString(Json{{"Validade", "2030-01-01T00:00:00"}, {"Acessos", lista}}.dump());
  }
  // The web service's reply envelope: objeto holds the encrypted connection data as a string.
  std::string respostaCom(const QString& objeto) {
    return Json{{"sucesso", true}, {"mensagem", "ok"}, {"objeto", objeto.toStdString()}}.dump();
  }

  // Accesses 1, 2 and 3 registered before and loaded; 2 removed on this computer after the load.
  void registradosAntes() {
    // anterior keeps the exact stored ciphertext. Later checks compare what is stored with it byte
    // for byte to prove it was left untouched.
    anterior = cifrarConexao(conexao({{"1", 0}, {"2", 1}, {"3", 1}}), kValidador);
    aguardar(store->write(chave(SecureStore::kJsonEncrypt), anterior));
  }

  // "/novo-acesso" alone on the navigator of a shown root over `estado`; its wizard.
  StepByStepWizardWidget* abrirWizard(WidgetUpdateRoute* estado) {
    // Each call replaces any earlier root.
    raiz = std::make_unique<CloudNorvale>(estado);
    raiz->resize(1000, 750);
    // Shown and activated so that focusWidget() and the mouse clicks reach the wizard's fields.
    raiz->show();
    raiz->activateWindow();
    nav = raiz->navigator();
    // Leaves "/novo-acesso" as the only route, so a finished registration pushes "/acessos" above
    // it.
    nav->pushNamedAndRemoveAll(QStringLiteral("/novo-acesso"));
    drenar();
    // May be null if the page has no wizard, so callers ASSERT on it.
    return nav->topo()->findChild<StepByStepWizardWidget*>();
  }

  // The wizard of a shown root over a state loaded from the keyring, on its review step.
  StepByStepWizardWidget* abrirNaRevisao(const QString& documento, const QString& token, const QString& nome) {
    // The validation token must be in the keyring before getAcess, so the state can decrypt the
    // stored connection data with it.
    aguardar(store->write(chave(SecureStore::kValidationToken), kValidador));
    auto* estado = new WidgetUpdateRoute;
    // Loads whatever registradosAntes stored: accesses 1, 2 and 3, or nothing.
    aguardar(estado->getAcess());
    // The blacklist is written after the load, so memory still holds 1, 2 and 3. The request's
    // AcessosAnteriores leaves out 2, and any later reload drops it too, giving {"1","3"}.
    aguardar(store->write(chave(SecureStore::kBlackList), QStringLiteral("2|")));
    auto* w = abrirWizard(estado);
    if (w == nullptr) return nullptr;
    // Step 4 is the review. Its fields 0, 1 and 2 are document, token and name. Setting them
    // directly skips the earlier steps' checks.
    const auto& campos = *w->steps()[4].fields;
    campos[0]->controller->setText(documento);
    campos[1]->controller->setText(token);
    campos[2]->controller->setText(nome);
    w->mostrarEtapa(4);
    return w;
  }
  // Presses the review's main button and waits for the registration to end.
  static bool registrar(StepByStepWizardWidget* w) {
    QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
    // Gives up after 10000 ms and returns false, so a hung registration fails the ASSERT instead
    // of blocking.
    return esperarAte([&] { return !w->busy(); }, 10000);
  }
  QStringList idsEmMemoria() const {
    QStringList r;
    // Accesses without an id appear as empty strings.
    for (const Acesso& a : raiz->estado()->acessos()) r << a.id.value_or(QString());
    return r;
  }
  // nullopt when no connection data is stored.
  std::optional<QString> guardado() { return aguardar(store->read(chave(SecureStore::kJsonEncrypt))); }

  std::shared_ptr<KeychainSecureStore> store = std::make_shared<KeychainSecureStore>(
      QStringLiteral("cloudnorvale-test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
  QTemporaryDir pasta;
  std::shared_ptr<ProdutosContados> produtos = std::make_shared<ProdutosContados>(pasta.path());
  const QString sufixo = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QStringList alvos;
  // Stays empty unless registradosAntes ran.
  QString anterior;
  std::unique_ptr<CloudNorvale> raiz;
  Navigator* nav = nullptr;
};

TEST_F(NovoAcesso, RequestCarriesTheStrippedDocumentTrimmedNameAndTheAccessesNotRemoved) {
  // Starts from stored accesses 1, 2 and 3, with 2 blacklisted after the load.
  registradosAntes();
  responder("POST", "Servidor/IniciarConexaoCloud", respostaCom(cifrarConexao(conexao({{"9", 0}}), kValidador)));
  // Punctuation is stripped from the document, so "12.345.678/0001-95" is sent as
  // "12345678000195". The name's surrounding spaces are trimmed.
  auto* w = abrirNaRevisao(QStringLiteral("12.345.678/0001-95"), QStringLiteral("tok-123"),
                           QStringLiteral("  Maria da Silva  "));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(registrar(w));
  EXPECT_EQ(w->titulo()->text(), "Conclusão do Cadastro");
  // Shown as typed, sent trimmed.
  EXPECT_EQ(w->steps()[4].fields->at(2)->controller->text(), "  Maria da Silva  ");

  const auto pedidos = servico.requestsTo("Servidor/IniciarConexaoCloud");
  ASSERT_EQ(pedidos.size(), 1u);
  // Exactly one request reached the fake, and its body is parsed back into ordered JSON.
  const Json corpo = Json::parse(pedidos[0].body);
  const Json esperado = {{"Documento", "12345678000195"},
                         {"Token", "tok-123"},
                         {"NomeUsuario", "Maria da Silva"},
                         {"Validador", kValidador.toStdString()},
                         {"NumeroVersao", Settings::version().toStdString()},
                         {"Homologacao", false},
                         {"AcessosAnteriores", {"1", "3"}},
                         {"NomeControleVersao", "Astrel 3"}};
  // Both sides are ordered_json, so the dumped strings also check key order, not just key values.
  EXPECT_EQ(corpo.dump(), esperado.dump());  // keys in this order
}

// Each row sets the prior data, the installed products and the service's answer. It then checks
// the final step's title, whether products were searched, the ids in memory and what stays in the
// keyring.
TEST_F(NovoAcesso, RegistrationTable) {
  struct Caso {
    const char* nome;
    bool antes;                   // connection data stored before the call
    std::function<std::string(NovoAcesso&)> resposta;  // empty body with status 503 when it gives ""
    bool tesselink, spoolhaven;
    const char* titulo;
    enum { Nova, Anterior, Nenhuma } guardado;
    QStringList emMemoria;  // a failure before the answer was stored reloads nothing
    bool sondou;
  };
  auto com = [](std::vector<std::pair<const char*, int>> acessos) {
    return [acessos](NovoAcesso& t) { return t.respostaCom(cifrarConexao(t.conexao(acessos), kValidador)); };
  };
  // Tecnologia 1 accesses need both products: without the first the result is Erro 101, without
  // the second Erro 102, and the old data is kept. Only Tecnologia 0 means no search. Failures
  // before decrypting keep 1, 2 and 3 in memory. Later failures reload, so the blacklist leaves
  // {"1","3"}.
  const std::vector<Caso> casos = {
      {"só Remote Desktop", true, com({{"7", 0}, {"8", 0}}), false, false, "Conclusão do Cadastro", Caso::Nova,
       {"7", "8"}, false},
      {"Quorix com os dois produtos", true, com({{"7", 0}, {"8", 1}}), true, true, "Conclusão do Cadastro", Caso::Nova,
       {"7", "8"}, true},
      {"Quorix sem o Tesselink", true, com({{"7", 0}, {"8", 1}}), false, true, "Erro 101", Caso::Anterior, {"1", "3"},
       true},
      {"Quorix sem o Tesselink, sem dados antes", false, com({{"8", 1}}), false, true, "Erro 101", Caso::Nenhuma, {},
       true},
      {"Quorix sem o Spoolhaven", true, com({{"8", 1}}), true, false, "Erro 102", Caso::Anterior, {"1", "3"}, true},
      {"sucesso false", true,
       [](NovoAcesso&) { return std::string(R"({"sucesso":false,"mensagem":"Token inválido","objeto":null})"); },
       true, true, "Erro no Cadastro de Novo Acesso", Caso::Anterior, {"1", "2", "3"}, false},
      {"sem resposta", true, [](NovoAcesso&) { return std::string(); }, true, true, "Erro no Cadastro de Novo Acesso",
       Caso::Anterior, {"1", "2", "3"}, false},
      {"objeto que não decifra", true,
       [](NovoAcesso& t) { return t.respostaCom(cifrarConexao(t.conexao({{"7", 0}}), QStringLiteral("OUTRO-VALIDADOR-1234"))); },
       true, true, "Erro no Cadastro de Novo Acesso", Caso::Anterior, {"1", "3"}, false},
      {"objeto sem Acessos", true,
       [](NovoAcesso& t) { return t.respostaCom(cifrarConexao(R"({"Validade":"2030-01-01T00:00:00"})", kValidador)); },
       true, true, "Erro no Cadastro de Novo Acesso", Caso::Anterior, {"1", "3"}, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case tears down and rebuilds the fixture. pasta and produtos are the same objects
    // throughout, so the folder is emptied and recreated and the counter is reset by hand.
    TearDown();
    SetUp();
    QDir(pasta.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(pasta.path()));
    produtos->buscas = 0;
    // Cleared so that a case without prior data cannot compare against the previous case's
    // ciphertext.
    anterior.clear();
    if (c.antes) registradosAntes();
    if (c.tesselink) instalarTesselink();
    if (c.spoolhaven) instalarSpoolhaven();
    const std::string corpo = c.resposta(*this);
    // An empty string from the row stands for no usable answer: the fake replies with status 503
    // and an empty body.
    if (corpo.empty()) responder("POST", "Servidor/IniciarConexaoCloud", "", 503, "text/plain");
    else responder("POST", "Servidor/IniciarConexaoCloud", corpo);

    auto* w = abrirNaRevisao(QStringLiteral("12345678909"), QStringLiteral("tok"), QStringLiteral("Ana"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(registrar(w));
    EXPECT_EQ(w->titulo()->text(), QString::fromUtf8(c.titulo));
    EXPECT_FALSE(w->busy());
    EXPECT_EQ(produtos->buscas > 0, c.sondou);
    EXPECT_EQ(idsEmMemoria(), c.emMemoria);
    const auto agora = guardado();
    switch (c.guardado) {
      // A successful registration stores fresh ciphertext. Only a difference from before is
      // checked, not the content.
      case Caso::Nova:
        ASSERT_TRUE(agora.has_value());
        EXPECT_NE(*agora, anterior);
        break;
      case Caso::Anterior:
        EXPECT_EQ(agora, anterior);
        break;
      case Caso::Nenhuma:
        EXPECT_FALSE(agora.has_value());
        break;
    }
  }
}

TEST_F(NovoAcesso, RemoteDesktopCredentialsAreStored) {
  // Access 7 has Tecnologia 0 and access 8 has Tecnologia 1. Both products are installed, so the
  // registration succeeds.
  responder("POST", "Servidor/IniciarConexaoCloud", respostaCom(cifrarConexao(conexao({{"7", 0}, {"8", 1}}), kValidador)));
  instalarTesselink();
  instalarSpoolhaven();
  auto* w = abrirNaRevisao(QStringLiteral("12345678909"), QStringLiteral("tok"), QStringLiteral("Ana"));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(registrar(w));
  ASSERT_EQ(w->titulo()->text(), "Conclusão do Cadastro");
  // alvos[0] is access 7's target. It holds the u/s credentials from the connection data.
  EXPECT_EQ(aguardar(CredentialStore::padrao().read(alvos[0])), (CredentialStore::Credencial{"u", "s"}));
  EXPECT_FALSE(aguardar(CredentialStore::padrao().read(alvos[1])).has_value());  // Quorix: none
  EXPECT_EQ(aguardar(store->read(chave(SecureStore::kDirectoryTesselink))), QStringLiteral("/opt/tesselink"));
}

// A keyring that refuses the credentials fails the registration after the answer was stored.
TEST_F(NovoAcesso, ACredentialThatCannotBeStoredEndsOnTheErrorStepWithTheDataOfBefore) {
  // Stored credentials are refused, so the failure happens after the service's answer was
  // accepted.
  auto recusa = std::make_shared<MemoryCredentialStore>();
  recusa->falhar = true;
  CredentialStore::definirPadrao(recusa);
  registradosAntes();
  responder("POST", "Servidor/IniciarConexaoCloud", respostaCom(cifrarConexao(conexao({{"7", 0}}), kValidador)));
  auto* w = abrirNaRevisao(QStringLiteral("12345678909"), QStringLiteral("tok"), QStringLiteral("Ana"));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(registrar(w));
  EXPECT_EQ(w->titulo()->text(), "Erro no Cadastro de Novo Acesso");
  // The old ciphertext is back in the keyring, and the reload leaves 1 and 3 in memory, since 2 is
  // blacklisted.
  EXPECT_EQ(guardado(), anterior);
  EXPECT_EQ(idsEmMemoria(), (QStringList{"1", "3"}));
}

TEST_F(NovoAcesso, DocumentChecksOnItsStep) {
  aguardar(store->write(chave(SecureStore::kValidationToken), kValidador));
  auto* w = abrirWizard(new WidgetUpdateRoute);
  ASSERT_NE(w, nullptr);
  // The first press leaves the opening step for the document step.
  QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
  drenar();
  ASSERT_EQ(w->titulo()->text(), "Documento da Empresa");
  struct Caso {
    const char* digitado;
    const char* mostrado;
    const char* erro;  // "" : valid
  };
  // Text is shown exactly as typed, with no mask. The 12- and 10-digit inputs are refused, and the
  // two punctuated inputs pass and advance to step 2.
  const std::vector<Caso> casos = {
      {"", "", "Documento é obrigatório."},
      {"123456789012", "123456789012", "Documento é invalido."},
      {"1234567890", "1234567890", "Documento é invalido."},
      {"123.456.789-09", "123.456.789-09", ""},
      {"12.345.678/0001-95", "12.345.678/0001-95", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.digitado);
    w->mostrarEtapa(1);
    // The field is cleared through the step's controller. campos()[0] is the first field of the
    // step now shown.
    w->steps()[1].fields->at(0)->controller->clear();
    CampoTextoWidget* campo = w->campos()[0];
    QTest::keyClicks(campo->lineEdit(), QString::fromUtf8(c.digitado));
    EXPECT_EQ(campo->lineEdit()->text(), QString::fromUtf8(c.mostrado));
    EXPECT_TRUE(campo->contador()->isHidden());
    QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
    drenar();
    // An empty erro means valid: the wizard moves on instead of showing a message.
    if (*c.erro != '\0') {
      EXPECT_EQ(w->currentStep(), 1);
      EXPECT_EQ(w->campos()[0]->rotuloErro()->text(), QString::fromUtf8(c.erro));
    } else {
      EXPECT_EQ(w->currentStep(), 2);
    }
  }
  // The other two checks, and the name's counter out of 100.
  w->mostrarEtapa(2);
  // Pressing with the token empty stays on the step with the required-field message.
  QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
  drenar();
  EXPECT_EQ(w->campos()[0]->rotuloErro()->text(), "Token é obrigatório.");
  w->mostrarEtapa(3);
  QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
  drenar();
  EXPECT_EQ(w->campos()[0]->rotuloErro()->text(), "Nome do usuário é obrigatório.");
  // The name field's counter starts at 0 out of its limit of 100.
  EXPECT_EQ(w->campos()[0]->contador()->text(), "0/100");
}

// One registration as a user makes it: keys and clicks from "/novo-acesso" to the accesses
// screen, answered by the fake web service's own device-encrypted connection data.
TEST_F(NovoAcesso, RegistrationThroughTheWidgetsReachesTheAccesses) {
  // The fake's own access uses this address. Its target is added so TearDown removes it from the
  // real credential store.
  alvos << QStringLiteral("TERMSRV/127.0.0.1");  // the fake's access
  // A state with no stored data. The fake answers with connection data encrypted for this device.
  auto* w = abrirWizard(new WidgetUpdateRoute);
  ASSERT_NE(w, nullptr);
  auto clicar = [&](QWidget* b) {
    QTest::mouseClick(b, Qt::LeftButton);
    drenar();
  };
  clicar(w->botaoPrincipal());
  QTest::keyClicks(w->window()->focusWidget(), QStringLiteral("12.345.678/0001-95"));
  EXPECT_EQ(w->campos()[0]->lineEdit()->text(), "12.345.678/0001-95");
  // Tab leaves the document field before the press that moves on.
  QTest::keyClick(w->window()->focusWidget(), Qt::Key_Tab);
  clicar(w->botaoPrincipal());
  ASSERT_EQ(w->titulo()->text(), "Token de Acesso ao Cloud");
  // The token is typed with spaces around it. The review shows it trimmed (see the check on
  // "token-local").
  QTest::keyClicks(w->window()->focusWidget(), QStringLiteral(" token-local "));
  clicar(w->botaoPrincipal());
  ASSERT_EQ(w->titulo()->text(), "Nome de usuário");
  QTest::keyClicks(w->window()->focusWidget(), QStringLiteral("Maria "));
  // "Maria " is 6 characters, because the trailing space counts.
  EXPECT_EQ(w->campos()[0]->contador()->text(), "6/100");
  clicar(w->botaoPrincipal());
  ASSERT_EQ(w->titulo()->text(), "Revisão dos Dados");
  EXPECT_EQ(w->campos()[1]->lineEdit()->text(), "token-local");
  QTest::mouseClick(w->botaoPrincipal(), Qt::LeftButton);
  ASSERT_TRUE(esperarAte([&] { return !w->busy(); }, 10000));
  ASSERT_EQ(w->titulo()->text(), "Conclusão do Cadastro");
  // The final press on the conclusion step pushes "/acessos".
  clicar(w->botaoPrincipal());

  EXPECT_EQ(nav->nomes(), (QStringList{"/novo-acesso", "/acessos"}));
  auto* tela = nav->topo()->findChild<AcessosView*>();
  ASSERT_NE(tela, nullptr);
  tela->dropdown()->abrir();
  QStringList listados;
  for (const Acesso& a : tela->dropdown()->filtrados()) listados << acessoItemAsString(a);
  // The only entry the dropdown shows is the one the fake registered.
  EXPECT_EQ(listados, QStringList{"Maria - Norvale Local"});
  const auto pedidos = servico.requestsTo("Servidor/IniciarConexaoCloud");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(Json::parse(pedidos[0].body).at("Documento"), "12345678000195");
  ASSERT_EQ(raiz->estado()->acessos().size(), 1);
  EXPECT_EQ(raiz->estado()->acessos()[0].nomeUsuario, QStringLiteral("Maria"));
  EXPECT_EQ(raiz->estado()->acessos()[0].fantasia, QStringLiteral("Norvale Local"));
  EXPECT_TRUE(guardado().has_value());
}

}  // namespace
