// Registration, re-validation, the advanced-access password and the two version checks
// against the fake service, with the secure store in the real keyring of the test session.
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "controllers/login_controller.h"
#include "controllers/resposta_controller.h"
#include "controllers/versao_app_controller.h"
#include "models/verifica_versao_ativa_model.h"
#include "platform/linux/keychain_secure_store.h"
#include "routes/cryptography_route.h"
#include "updates/conexao_cloud_update.h"
#include "service_test.h"

using fake::erroDe;

namespace {

const QString kJson = QString::fromUtf8(SecureStore::kJsonEncrypt);
const QString kVersao = QString::fromUtf8(SecureStore::kLockedVersion);
// The device validator sent in requests and used as the key to decrypt the stored connection data
// in the last test.
const QString kValidador = QStringLiteral("1A2B3C4DBFEBFBFF000906EA");

std::string aninhado(int niveis) {
  return std::string(static_cast<std::size_t>(niveis), '[') + std::string(static_cast<std::size_t>(niveis), ']');
}

// The keyring outlives the test process, so TearDown removes each key these tests write, keeping
// one test's values from reaching the next.
class LoginVersaoTest : public fake::ServiceTest {
 protected:
  // A keyring service of its own: parallel test programs never see each other's items.
  KeychainSecureStore store{QStringLiteral("cloudnorvale-test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))};

  void TearDown() override {
    for (const char* chave : {SecureStore::kJsonEncrypt, SecureStore::kLockedVersion, SecureStore::kValidationToken})
      aguardar(store.remove(QString::fromUtf8(chave)));
  }

  std::optional<QString> lido(const QString& chave) { return aguardar(store.read(chave)); }
  // A nullopt value clears the key: the offline test writes nullopt and then reads back none.
  void gravar(const QString& chave, std::optional<QString> valor) { aguardar(store.write(chave, std::move(valor))); }
};

// The service must receive exactly this model's toJson dump, as the registration test checks on
// the first request.
IniciarConexaoCloudModel pedidoDeRegistro() {
  IniciarConexaoCloudModel r;
  r.documento = QStringLiteral("11222333000181");
  r.token = QStringLiteral("token-do-acesso");
  r.nomeUsuario = QStringLiteral("Ana");
  r.validador = kValidador;
  r.numeroVersao = QStringLiteral("3.0.0");
  r.acessosAnteriores = {QStringLiteral("7")};
  return r;
}

// Only an answer with sucesso true and objeto as a string replaces the stored connection data. A
// refusal, a missing sucesso, or a missing or null objeto returns normally and keeps "ANTIGO". A
// non-JSON body fails with kSemResposta and sucesso as text fails with kRespostaInvalida, both
// also keeping "ANTIGO".
TEST_F(LoginVersaoTest, RegistrationStoresConnectionDataOnlyWhenItSucceeds) {
  const struct {
    const char* nome;
    const char* corpo;
    const char* erro;      // none: the call returns
    const char* guardado;  // what "api:JSONEncrypt" holds afterwards
  } casos[] = {
      {"accepted", R"({"sucesso":true,"mensagem":"ok","objeto":"NOVO"})", nullptr, "NOVO"},
      {"refused with data", R"({"sucesso":false,"mensagem":"Token inválido","objeto":"RECUSADO"})", nullptr, "ANTIGO"},
      {"no sucesso", R"({"objeto":"SEM-SUCESSO"})", nullptr, "ANTIGO"},
      {"accepted without data", R"({"sucesso":true})", nullptr, "ANTIGO"},
      {"accepted with null data", R"({"sucesso":true,"objeto":null})", nullptr, "ANTIGO"},
      {"no answer", "<html>erro</html>", "sem resposta", "ANTIGO"},
      {"wrong type", R"({"sucesso":"true","objeto":"TIPO"})", "invalida", "ANTIGO"},
  };
  LoginController controller(store);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Each case starts from "ANTIGO" so its outcome does not depend on the case before it.
    gravar(kJson, QStringLiteral("ANTIGO"));
    responder("POST", "Servidor/IniciarConexaoCloud", caso.corpo);
    if (caso.erro == nullptr) {
      const LoginUpdate r = aguardar(controller.iniciarConexaoCloud(pedidoDeRegistro()));
      // objeto is reported whenever the body holds it as a string, even on refusal, where
      // "RECUSADO" comes back but is not stored.
      EXPECT_EQ(r.objeto.has_value(), std::string(caso.corpo).find("\"objeto\":\"") != std::string::npos);
    } else {
      EXPECT_EQ(erroDe(controller.iniciarConexaoCloud(pedidoDeRegistro())),
                std::string(caso.erro) == "sem resposta" ? RespostaController::kSemResposta
                                                         : RespostaController::kRespostaInvalida);
    }
    EXPECT_EQ(lido(kJson), QString::fromUtf8(caso.guardado));
  }

  // Only the first request is compared, but every case sends the same model.
  const auto pedidos = servico.requestsTo("Servidor/IniciarConexaoCloud");
  ASSERT_FALSE(pedidos.empty());
  EXPECT_EQ(pedidos[0].body, pedidoDeRegistro().toJson().dump());
}

TEST_F(LoginVersaoTest, RefusedRegistrationStillReportsTheAnswer) {
  responder("POST", "Servidor/IniciarConexaoCloud", R"({"sucesso":false,"objeto":"RECUSADO"})");
  LoginController controller(store);
  const LoginUpdate r = aguardar(controller.iniciarConexaoCloud(pedidoDeRegistro()));
  EXPECT_EQ(r.sucesso, false);
  EXPECT_EQ(r.objeto, QStringLiteral("RECUSADO"));
  EXPECT_FALSE(lido(kJson).has_value());  // nothing stored before, nothing after
}

// verificarConexaoCloud returns the same kind of LoginUpdate as registration but never writes the
// connection data. An empty body fails with kSemResposta. The empty id in acessosAnteriores goes
// out as sent, as blackList always lists one.
TEST_F(LoginVersaoTest, RevalidationReadsTheAnswerAndStoresNothing) {
  responder("POST", "Servidor/VerificarConexaoCloud", R"({"sucesso":true,"mensagem":"ok","objeto":"DADOS"})");
  VerificarConexaoCloudModel pedido;
  pedido.token = QStringLiteral("tok");
  pedido.validador = kValidador;
  pedido.acessosAnteriores = {QStringLiteral("1"), QString()};
  LoginController controller(store);
  const LoginUpdate r = aguardar(controller.verificarConexaoCloud(pedido));
  EXPECT_EQ(r.sucesso, true);
  EXPECT_EQ(r.objeto, QStringLiteral("DADOS"));
  EXPECT_FALSE(lido(kJson).has_value());
  EXPECT_EQ(servico.requestsTo("Servidor/VerificarConexaoCloud").at(0).body, pedido.toJson().dump());

  responder("POST", "Servidor/VerificarConexaoCloud", "");
  EXPECT_EQ(erroDe(controller.verificarConexaoCloud(pedido)), RespostaController::kSemResposta);
}

// The password goes as a bare JSON string with its quote escaped: s3nh"a is sent as "s3nh\"a". The
// fake service answers sucesso according to whether the text matches.
TEST_F(LoginVersaoTest, AdvancedPasswordGoesAsABareJsonString) {
  LoginController controller(store);
  servico.setAdvancedPassword("s3nh\"a");
  const ReturnAPI certa = aguardar(controller.validarAcessoAvancado(QStringLiteral("s3nh\"a")));
  EXPECT_EQ(certa.sucesso, nlohmann::ordered_json(true));
  EXPECT_EQ(servico.requestsTo("Servidor/ValidaAcessoAvancado").at(0).body, R"("s3nh\"a")");

  const ReturnAPI errada = aguardar(controller.validarAcessoAvancado(QStringLiteral("outra")));
  EXPECT_EQ(errada.sucesso, nlohmann::ordered_json(false));

  // Values of any type come through as sent, within the bounds of an answer.
  responder("POST", "Servidor/ValidaAcessoAvancado", R"({"sucesso":false,"mensagem":)" + aninhado(60) + "}");
  // A mensagem nested 60 deep comes back as JSON and dumps to the same text.
  const ReturnAPI funda = aguardar(controller.validarAcessoAvancado(QStringLiteral("outra")));
  EXPECT_EQ(funda.sucesso, nlohmann::ordered_json(false));
  ASSERT_TRUE(funda.mensagem.has_value());
  EXPECT_EQ(funda.mensagem->dump(), aninhado(60));

  // Deeper than an answer may be: no answer.
  responder("POST", "Servidor/ValidaAcessoAvancado", R"({"sucesso":true,"mensagem":)" + aninhado(100000) + "}");
  // At 100000 levels the answer reads as none, so the call returns with sucesso and mensagem empty
  // rather than failing.
  const ReturnAPI fundaDemais = aguardar(controller.validarAcessoAvancado(QStringLiteral("outra")));
  EXPECT_FALSE(fundaDemais.sucesso.has_value());
  EXPECT_FALSE(fundaDemais.mensagem.has_value());

  // No answer: every value none, neither true nor false.
  responder("POST", "Servidor/ValidaAcessoAvancado", "<html>fora do ar</html>", 503, "text/html");
  // A 503 HTML page also returns normally, with all three fields none.
  const ReturnAPI vazia = aguardar(controller.validarAcessoAvancado(QStringLiteral("s3nh\"a")));
  EXPECT_FALSE(vazia.sucesso.has_value());
  EXPECT_FALSE(vazia.mensagem.has_value());
  EXPECT_FALSE(vazia.mensagemFormatada.has_value());
}

// Online, sucesso is kept as text under kLockedVersion. true and false are kept and returned; a
// missing or null sucesso keeps "null" and fails the call. Any other value keeps its JSON dump, so
// 1 gives "1" and an object its compact text, and only "true" reads back as a bool. An answer past
// the depth bound counts as no answer, so the kept "false" is returned.
TEST_F(LoginVersaoTest, ActiveVersionOnlineKeepsTheServicesAnswer) {
  const struct {
    std::string corpo;
    std::optional<bool> esperado;  // none: the call fails
    std::string guardado;          // kept "false" before each case
  } casos[] = {
      {R"({"sucesso":true})", true, "true"},
      {R"({"sucesso":false})", false, "false"},
      {R"({"mensagem":"sem sucesso"})", std::nullopt, "null"},
      {R"({"sucesso":null})", std::nullopt, "null"},
      // Any other value is kept as its text and read back: only "true" and "false" read as a bool.
      {R"({"sucesso":"true"})", true, "true"},
      {R"({"sucesso":"abc"})", std::nullopt, "abc"},
      {R"({"sucesso":1})", std::nullopt, "1"},
      {R"({"sucesso":)" + aninhado(60) + "}", std::nullopt, aninhado(60)},
      {R"({"sucesso":{"a":"x"}})", std::nullopt, R"({"a":"x"})"},
      // Deeper than an answer may be: no answer, so the kept value stands.
      {R"({"sucesso":)" + aninhado(100000) + "}", false, "false"},
  };
  VersaoAppController controller({}, store);
  for (const auto& caso : casos) {
    // The trace shows only the first 40 characters, since the deep bodies run to 200,000.
    SCOPED_TRACE(caso.corpo.substr(0, 40));
    gravar(kVersao, QStringLiteral("false"));
    responder("POST", "Servidor/VerificaVersaoAtivaCloud", caso.corpo);
    if (caso.esperado) {
      EXPECT_EQ(aguardar(controller.verificaVersaoAtivaCloud()), *caso.esperado);
    } else {
      // Checks only that the call fails, not which error it fails with.
      EXPECT_NE(erroDe(controller.verificaVersaoAtivaCloud()), QStringLiteral("<sem erro>"));
    }
    EXPECT_EQ(lido(kVersao), QString::fromStdString(caso.guardado));
  }
  EXPECT_EQ(servico.requestsTo("Servidor/VerificaVersaoAtivaCloud").at(0).body,
            VerificaVersaoAtivaModel{}.toJson().dump());
}

// Offline, a kept "false" gives false and a kept "true" gives true. Any other kept text, "null"
// included, gives true and is rewritten as "true". With nothing kept, the call fails with
// kSemResposta and nothing is written.
TEST_F(LoginVersaoTest, ActiveVersionOfflineUsesTheKeptValue) {
  const struct {
    std::optional<QString> antes;
    std::optional<bool> esperado;  // none: the call fails
    std::optional<QString> depois;
  } casos[] = {
      {QStringLiteral("false"), false, QStringLiteral("false")},
      {QStringLiteral("true"), true, QStringLiteral("true")},
      {QStringLiteral("abc"), true, QStringLiteral("true")},
      {QStringLiteral("null"), true, QStringLiteral("true")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // A single 502 with an empty body serves every case.
  responder("POST", "Servidor/VerificaVersaoAtivaCloud", "", 502, "text/html");
  VersaoAppController controller({}, store);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.antes.value_or(QStringLiteral("<nada>")).toStdString());
    gravar(kVersao, caso.antes);
    if (caso.esperado) {
      EXPECT_EQ(aguardar(controller.verificaVersaoAtivaCloud()), *caso.esperado);
    } else {
      EXPECT_EQ(erroDe(controller.verificaVersaoAtivaCloud()), RespostaController::kSemResposta);
    }
    EXPECT_EQ(lido(kVersao), caso.depois);
  }
}

// The update callback runs only when sucesso is true and objeto is an object. A missing sucesso,
// or objeto as a bare string, fails with kRespostaInvalida, and an empty body fails with
// kSemResposta, neither running the update.
TEST_F(LoginVersaoTest, VersionCheckRunsTheUpdateOnlyForAnOfferedFile) {
  gravar(QString::fromUtf8(SecureStore::kValidationToken), kValidador);
  const char* arquivo = R"({"numeroVersao":"3.1.0","urlDownload":"http://127.0.0.1/CloudNorvale3_1_0.exe"})";
  const struct {
    std::string corpo;
    bool atualiza;
    const char* erro;  // none: the call returns
  } casos[] = {
      {std::string(R"({"sucesso":true,"objeto":)") + arquivo + "}", true, nullptr},
      {std::string(R"({"sucesso":false,"objeto":)") + arquivo + "}", false, nullptr},
      {R"({"sucesso":true})", false, nullptr},
      {R"({"sucesso":true,"objeto":null})", false, nullptr},
      {std::string(R"({"objeto":)") + arquivo + "}", false, "invalida"},
      {R"({"sucesso":true,"objeto":"3.1.0"})", false, "invalida"},
      {"", false, "sem resposta"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.corpo);
    std::optional<ArquivoVersao> recebido;
    // A new controller per case gives each case its own callback, which writes recebido through
    // the captured reference.
    VersaoAppController controller(
        [&recebido](ArquivoVersao a) -> QCoro::Task<void> {
          recebido = a;
          co_return;
        },
        store);
    responder("POST", "Servidor/VerificaVersaoCloud", caso.corpo);
    if (caso.erro == nullptr) {
      aguardar(controller.verificaVersaoCloud());
    } else {
      EXPECT_EQ(erroDe(controller.verificaVersaoCloud()),
                std::string(caso.erro) == "sem resposta" ? RespostaController::kSemResposta
                                                         : RespostaController::kRespostaInvalida);
    }
    EXPECT_EQ(recebido.has_value(), caso.atualiza);
    if (recebido) {
      EXPECT_EQ(recebido->numeroVersao, QStringLiteral("3.1.0"));
      EXPECT_EQ(recebido->urlDownload, QStringLiteral("http://127.0.0.1/CloudNorvale3_1_0.exe"));
    }
  }
  // The version request carries the device validator under its lower-case key.
  const auto pedido = nlohmann::ordered_json::parse(servico.requestsTo("Servidor/VerificaVersaoCloud").at(0).body);
  EXPECT_EQ(pedido.at("validador"), kValidador.toStdString());
  EXPECT_FALSE(pedido.contains("Validador"));
}

TEST_F(LoginVersaoTest, AFailingUpdateFailsTheCheck) {
  gravar(QString::fromUtf8(SecureStore::kValidationToken), kValidador);
  responder("POST", "Servidor/VerificaVersaoCloud",
            R"({"sucesso":true,"objeto":{"numeroVersao":"3.1.0","urlDownload":"http://127.0.0.1/x.exe"}})");
  // The co_return makes the lambda a coroutine, so the throw happens inside the awaited task, and
  // the check fails with that same message.
  VersaoAppController controller(
      [](ArquivoVersao) -> QCoro::Task<void> {
        throw ErroApp(QStringLiteral("Erro ao executar arquivo de instalação"));
        co_return;
      },
      store);
  EXPECT_EQ(erroDe(controller.verificaVersaoCloud()), QStringLiteral("Erro ao executar arquivo de instalação"));
}

}  // namespace

namespace {

// The fake service's own registration answer opens with this device's validator: what a
// local run against build/bin/fake_web_service relies on.
TEST_F(LoginVersaoTest, DefaultRegistrationAnswerDecryptsToConnectionData) {
  // Nothing is scripted, so the fake's default registration answer is used. The stored data must
  // equal the returned objeto. Decrypted with kValidador, it must hold a Validade within 120
  // seconds of now and one access carrying the nomeUsuario sent in pedidoDeRegistro.
  LoginController controller(store);
  const LoginUpdate r = aguardar(controller.iniciarConexaoCloud(pedidoDeRegistro()));
  ASSERT_EQ(r.sucesso, true);
  ASSERT_TRUE(r.objeto.has_value());
  EXPECT_EQ(lido(kJson), r.objeto);

  const QString texto = CryptographyRoute::decrypt(CryptographyModel{*r.objeto, kValidador});
  const ConexaoCloudUpdate dados = ConexaoCloudUpdate::fromJsonText(texto.toUtf8());
  ASSERT_TRUE(dados.validade.has_value());
  EXPECT_LT(std::abs(dados.validade->secsTo(QDateTime::currentDateTime())), 120);
  ASSERT_TRUE(dados.acessos.has_value());
  ASSERT_EQ(dados.acessos->size(), 1);
  EXPECT_EQ(dados.acessos->at(0).nomeUsuario, QStringLiteral("Ana"));
}

}  // namespace
