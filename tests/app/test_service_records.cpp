// Request records on the wire (exact JSON: keys, order, types) and the strict readers of the
// service's answers (a wrong JSON type fails the read; missing and null read as none).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "build_settings.h"
#include "infra/erro_app.h"
#include "infra/settings.h"
#include "models/iniciar_conexao_cloud_model.h"
#include "models/verifica_necessidade_palavra_chave_model.h"
#include "models/verifica_versao_ativa_model.h"
#include "models/verifica_versao_model.h"
#include "models/verificar_conexao_cloud_model.h"
#include "models/verificar_palavra_chave_model.h"
#include "updates/app_version_update.h"
#include "updates/excluir_acesso_update.h"
#include "updates/login_update.h"
#include "updates/public_update.h"
#include "updates/return_api.h"

using nlohmann::ordered_json;

namespace {

// The dumps are compared as exact strings, so key order, escaping and JSON types all count.
// Homologacao false and NomeControleVersao are written although the test sets neither.
// VerificaVersaoModel writes validador last and in lower case.
TEST(RequestRecords, ExactJsonOfEveryRecord) {
  VerificarConexaoCloudModel verificar;
  // The embedded quote must come out escaped in the dump, as tok\"en.
  verificar.token = QStringLiteral("tok\"en");
  verificar.validador = QStringLiteral("1A2B3C4DBFEBFBFF000906EA");
  verificar.numeroVersao = QStringLiteral("3.0.0");
  // An empty QString keeps its place in the array as "" and is not dropped. An
  // IniciarConexaoCloudModel whose list is left unset writes [].
  verificar.acessosAnteriores = {QStringLiteral("12"), QString(), QStringLiteral("7")};

  IniciarConexaoCloudModel iniciar;
  iniciar.documento = QStringLiteral("11222333000181");
  iniciar.token = QStringLiteral("T");
  iniciar.nomeUsuario = QStringLiteral("José");
  iniciar.validador = QStringLiteral("V");
  iniciar.numeroVersao = QStringLiteral("3.0.0");

  VerificaVersaoModel versao;
  versao.numeroVersao = QStringLiteral("3.0.0");
  versao.validador = QStringLiteral("V");
  VerificaVersaoAtivaModel ativa;
  ativa.numeroVersao = QStringLiteral("3.0.0");

  const struct {
    const char* nome;
    ordered_json json;
    const char* esperado;
  } casos[] = {
      {"VerificarConexaoCloudModel", verificar.toJson(),
       R"({"Token":"tok\"en","Validador":"1A2B3C4DBFEBFBFF000906EA","NumeroVersao":"3.0.0","Homologacao":false,)"
       R"("AcessosAnteriores":["12","","7"],"NomeControleVersao":"Astrel 3"})"},
      {"IniciarConexaoCloudModel", iniciar.toJson(),
       R"({"Documento":"11222333000181","Token":"T","NomeUsuario":"José","Validador":"V","NumeroVersao":"3.0.0",)"
       R"("Homologacao":false,"AcessosAnteriores":[],"NomeControleVersao":"Astrel 3"})"},
      {"VerificaVersaoModel (lower-case validador)", versao.toJson(),
       R"({"NumeroVersao":"3.0.0","Homologacao":false,"NomeControleVersao":"Astrel 3","validador":"V"})"},
      {"VerificaVersaoAtivaModel", ativa.toJson(),
       R"({"NumeroVersao":"3.0.0","Homologacao":false,"NomeControleVersao":"Astrel 3"})"},
      {"VerificaNecessidadePalavraChaveModel", VerificaNecessidadePalavraChaveModel{QStringLiteral("12")}.toJson(),
       R"({"IdAcesso":"12"})"},
      {"VerificarPalavraChaveModel", VerificarPalavraChaveModel{QStringLiteral("12"), QStringLiteral("pa lavra")}.toJson(),
       R"({"IdAcesso":"12","PalavraChave":"pa lavra"})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(caso.json.dump(), caso.esperado);
  }
}

// The environment variable is set to a different version to show that both Settings::version and
// the model's default numeroVersao ignore it and keep build_settings::kVersion.
TEST(RequestRecords, VersionComesFromTheBuildOnly) {
  qputenv("CLOUDNORVALE_VERSION", "99.0.0");
  EXPECT_EQ(Settings::version(), QString::fromUtf8(build_settings::kVersion));
  EXPECT_EQ(VerificaVersaoAtivaModel{}.numeroVersao, QString::fromUtf8(build_settings::kVersion));
  qunsetenv("CLOUDNORVALE_VERSION");
  EXPECT_FALSE(Settings::version().isEmpty());
}

// Each case: an answer body and whether reading it must fail.
struct CasoLeitura {
  const char* corpo;
  bool falha;
};

// Each body is parsed, then the reader is run on it. ErroApp is expected exactly when falha is
// set, and any other exception type fails the case too. Every body here must be valid JSON, since
// a parse error would be thrown outside the expectation.
void verificarLeituras(const char* registro, const std::function<void(const ordered_json&)>& ler,
                       std::initializer_list<CasoLeitura> casos) {
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(registro) + " " + caso.corpo);
    const auto json = ordered_json::parse(caso.corpo);
    if (caso.falha) {
      EXPECT_THROW(ler(json), ErroApp);
    } else {
      EXPECT_NO_THROW(ler(json));
    }
  }
}

TEST(AnswerRecords, WrongTypesFailTheRead) {
  verificarLeituras("LoginUpdate", [](const ordered_json& j) { LoginUpdate::fromJson(j); },
                    {{R"({})", false},
                     {R"({"sucesso":true,"mensagem":"ok","objeto":"abc"})", false},
                     {R"({"sucesso":null,"mensagem":null,"objeto":null})", false},
                     {R"({"sucesso":1})", true},
                     {R"({"sucesso":"true"})", true},
                     {R"({"mensagem":5})", true},
                     {R"({"objeto":{"a":1}})", true}});
  verificarLeituras("AppVersionUpdate", [](const ordered_json& j) { AppVersionUpdate::fromJson(j); },
                    {{R"({"sucesso":true,"objeto":{"numeroVersao":"3.1.0","urlDownload":"http://x"}})", false},
                     {R"({"objeto":null})", false},
                     {R"({"objeto":"3.1.0"})", true},
                     {R"({"objeto":{"numeroVersao":310}})", true},
                     {R"({"objeto":{"urlDownload":false}})", true},
                     {R"({"mensagem":[]})", true}});
  verificarLeituras("PublicUpdate", [](const ordered_json& j) { PublicUpdate::fromJson(j); },
                    {{R"({"sucesso":true,"objeto":[{"id":1,"usuario":"a","linkArquivo":"b"}]})", false},
                     {R"({"objeto":[{}]})", false},
                     {R"({"objeto":[{"id":null}]})", false},
                     {R"({"sucesso":"sim"})", true},
                     {R"({"objeto":{"id":1}})", true},
                     {R"({"objeto":[1]})", true},
                     {R"({"objeto":[{"id":1.5}]})", true},
                     {R"({"objeto":[{"id":"1"}]})", true},
                     {R"({"objeto":[{"usuario":7}]})", true},
                     {R"({"objeto":[{"linkArquivo":true}]})", true}});
  // Only a boolean sucesso is read here; the text "false" and 0 both throw.
  verificarLeituras("ExcluirAcessoUpdate", [](const ordered_json& j) { ExcluirAcessoUpdate::fromJson(j); },
                    {{R"({"sucesso":false})", false}, {R"({"sucesso":"false"})", true}, {R"({"sucesso":0})", true}});
  verificarLeituras("ReturnAPI", [](const ordered_json& j) { ReturnAPI::fromJson(j); },
                    {{R"({"sucesso":"sim","mensagem":1,"mensagemFormatada":{"a":[]}})", false}, {R"({})", false}});
}

// Present fields keep their values. A null or missing field becomes an empty optional, and this
// holds inside nested objects and list entries too, as with urlDownload and the second entry's
// linkArquivo.
TEST(AnswerRecords, ValuesAsRead) {
  const auto login = LoginUpdate::fromJson(ordered_json::parse(R"({"sucesso":false,"mensagem":"x","objeto":"QUJD"})"));
  EXPECT_EQ(login.sucesso, false);
  EXPECT_EQ(login.objeto, QStringLiteral("QUJD"));
  const auto vazio = LoginUpdate::fromJson(ordered_json::parse(R"({"objeto":null})"));
  EXPECT_FALSE(vazio.sucesso.has_value());
  EXPECT_FALSE(vazio.objeto.has_value());

  const auto versao = AppVersionUpdate::fromJson(
      ordered_json::parse(R"({"sucesso":true,"objeto":{"numeroVersao":"3.1.0","urlDownload":null}})"));
  ASSERT_TRUE(versao.objeto.has_value());
  EXPECT_EQ(versao.objeto->numeroVersao, QStringLiteral("3.1.0"));
  EXPECT_FALSE(versao.objeto->urlDownload.has_value());

  const auto lista = PublicUpdate::fromJson(ordered_json::parse(
      R"({"sucesso":true,"objeto":[{"id":1,"usuario":"Ana","linkArquivo":"http://a"},{"usuario":"Bia"}]})"));
  ASSERT_TRUE(lista.objeto.has_value());
  ASSERT_EQ(lista.objeto->size(), 2);
  EXPECT_EQ(lista.objeto->at(0).usuario, QStringLiteral("Ana"));
  EXPECT_EQ(lista.objeto->at(0).linkArquivo, QStringLiteral("http://a"));
  EXPECT_EQ(lista.objeto->at(1).usuario, QStringLiteral("Bia"));
  EXPECT_FALSE(lista.objeto->at(1).linkArquivo.has_value());

  const auto retorno = ReturnAPI::fromJson(ordered_json::parse(R"({"sucesso":true,"mensagem":null})"));
  // ReturnAPI keeps sucesso as a raw JSON value, which is why fields of any type read in
  // WrongTypesFailTheRead.
  EXPECT_EQ(retorno.sucesso, ordered_json(true));
  EXPECT_FALSE(retorno.mensagem.has_value());
  EXPECT_FALSE(retorno.mensagemFormatada.has_value());
}

}  // namespace
