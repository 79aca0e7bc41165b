// The bounds of what the app reads from the service, at each reader: the download's own size
// bound, the upload's answer and the connection data.
#include <gtest/gtest.h>

#include <string>

#include "api/api.h"
#include "controllers/publico_controller.h"
#include "infra/erro_app.h"
#include "updates/conexao_cloud_update.h"
#include "service_test.h"

using nlohmann::ordered_json;

namespace {

// Returns niveis opening brackets then as many closing ones, so aninhado(3) is "[[[]]]": a
// well-formed JSON array whose nesting depth equals niveis, used here to reach a depth far past
// what the readers accept.
std::string aninhado(int niveis) {
  return std::string(static_cast<std::size_t>(niveis), '[') + std::string(static_cast<std::size_t>(niveis), ']');
}

constexpr qsizetype kMiB = 1 << 20;

// TearDown calls definirLimites(0, 0) so that a bound narrowed by one test does not carry into the
// next; the first argument bounds answers and the second bounds downloads, as
// TheDownloadBoundIsItsOwn shows.
class LimitesTest : public fake::ServiceTest {
 protected:
  void TearDown() override { API::definirLimites(0, 0); }

};

// With downloads bounded at exactly kMiB, a body of 1,048,576 bytes arrives and one of 1,048,577
// is refused. Each size is sent once with its length up front and once chunked, where no length is
// declared and the overrun can only be seen while reading.
TEST_F(LimitesTest, ADownloadPastItsBoundGivesNothing) {
  API::definirLimites(0, kMiB);
  const struct {
    const char* caminho;
    qsizetype tamanho;
    bool chunked;
    bool chega;
  } casos[] = {
      {"/arquivos/no-limite.bin", kMiB, false, true},
      {"/arquivos/no-limite-em-pedacos.bin", kMiB, true, true},
      {"/arquivos/passou.bin", kMiB + 1, false, false},
      {"/arquivos/passou-em-pedacos.bin", kMiB + 1, true, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caminho);
    fake::ScriptedAnswer a;
    a.contentType = "application/octet-stream";
    a.body = std::string(static_cast<std::size_t>(caso.tamanho), 'b');
    a.chunked = caso.chunked;
    servico.script("GET", caso.caminho, a);
    const Baixado b = baixarDoServico(caso.caminho);
    EXPECT_EQ(b.resposta.has_value(), caso.chega);
    // A refused download leaves no file behind.
    EXPECT_EQ(b.arquivo, caso.chega);
    // The contents are compared only for accepted downloads, and must arrive whole, byte for byte
    // in length.
    if (b.resposta) {
      EXPECT_EQ(b.conteudo.size(), caso.tamanho);
    }
  }
}

// Each bound is narrowed in turn while the other reader gets a body four times larger than the
// narrowed one, and both still succeed.
TEST_F(LimitesTest, TheDownloadBoundIsItsOwn) {
  EXPECT_GT(API::kLimiteDownload, API::kLimiteResposta);
  // A small answer bound leaves downloads alone, and the other way round.
  API::definirLimites(1024, 0);
  fake::ScriptedAnswer a;
  a.contentType = "application/octet-stream";
  a.body = std::string(4096, 'b');
  servico.script("GET", "/arquivos/x.bin", a);
  EXPECT_TRUE(baixarDoServico("/arquivos/x.bin").resposta.has_value());
  API::definirLimites(0, 1024);
  fake::ScriptedAnswer resposta;
  // The answer body is 6 + 4096 + 2 = 4104 bytes, four times the 1024-byte download bound, yet it
  // still parses into a map.
  resposta.body = R"({"m":")" + std::string(4096, 'x') + R"("})";
  servico.script("POST", "Teste/Grande", resposta);
  API api;
  EXPECT_TRUE(aguardar(api.post(QStringLiteral("Teste/Grande"), ordered_json::object())).map.has_value());
}

// aceito accepts 200 and 201 with a body of true or an object whose sucesso is the JSON boolean
// true. A refusal, sucesso as the text "true", an array, status 500, or a body past the depth or
// size bound is not accepted, even when sucesso is true.
TEST(LimitesLeitores, UploadAnswerIsReadWithinTheBounds) {
  const struct {
    const char* nome;
    int status;
    std::string corpo;
    bool aceito;
  } casos[] = {
      {"true", 200, "true", true},
      {"object", 201, R"({"sucesso":true})", true},
      {"refused", 200, R"({"sucesso":false})", false},
      {"sucesso as text", 200, R"({"sucesso":"true"})", false},
      {"bare array", 200, "[true]", false},
      {"error status", 500, R"({"sucesso":true})", false},
      {"deeper than an answer may be", 200, R"({"sucesso":true,"m":)" + aninhado(100000) + "}", false},
      {"larger than an answer may be",
       200, R"({"sucesso":true,"m":")" + std::string(static_cast<std::size_t>(API::kLimiteResposta), 'x') + R"("})",
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    RespostaHttp r;
    r.status = caso.status;
    r.tipoConteudo = "application/json";
    r.corpo = QByteArray::fromStdString(caso.corpo);
    EXPECT_EQ(PublicoController::aceito(r), caso.aceito);
  }
}

// fromJsonText throws ErroApp, not a partial result, once the text passes JsonLimitado's depth or
// size bound.
TEST(LimitesLeitores, ConnectionDataPastTheBoundsFailsToRead) {
  const std::string valida = R"({"Validade":"2026-01-01T10:00:00","Acessos":[]})";
  EXPECT_NO_THROW(ConexaoCloudUpdate::fromJsonText(QByteArray::fromStdString(valida)));
  const std::string funda = R"({"Validade":null,"Acessos":[)" + aninhado(100000) + "]}";
  EXPECT_THROW(ConexaoCloudUpdate::fromJsonText(QByteArray::fromStdString(funda)), ErroApp);
  // The wrapper adds 22 bytes before and 2 after, so this text is kTamanhoMaximo + 24 bytes, just
  // over the bound.
  const std::string grande = R"({"Validade":null,"x":")" +
                             std::string(static_cast<std::size_t>(JsonLimitado::kTamanhoMaximo), 'x') + R"("})";
  EXPECT_THROW(ConexaoCloudUpdate::fromJsonText(QByteArray::fromStdString(grande)), ErroApp);
}

}  // namespace
