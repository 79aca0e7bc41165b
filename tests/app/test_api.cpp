// The web-service client against the fake service on loopback: normalisation of answer
// bodies, the total deadline, headers, request bodies, downloads and the interceptor hook.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/api.h"
#include "service_test.h"
#include "servidor_bruto.h"

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// fake::ServiceTest provides the fake service as servico and the responder helper that scripts its
// answers.
class ApiTest : public fake::ServiceTest {
 protected:

  // Each call builds its own API and waits for the coroutine through aguardar, so cases share no
  // client object.
  ResponseAPI post(const QString& caminho, const ordered_json& corpo) {
    API api;
    return aguardar(api.post(caminho, corpo));
  }
};

struct CasoNormalizacao {
  const char* nome;
  int status;
  std::string tipo;
  std::string corpo;
  std::optional<ordered_json> esperado;  // none: empty answer
};

// Re-encodes a UTF-8 literal as Latin-1 bytes, for answers that declare that charset or have no
// content type.
std::string latin1(const std::string& utf8) { return QString::fromStdString(utf8).toLatin1().toStdString(); }

TEST_F(ApiTest, NormalisesEveryAnswerForm) {
  // Only an object, a bare true or a bare array at the first byte is usable: true becomes
  // {"sucesso":true}, an array goes under "objeto" beside sucesso true, and an object passes
  // whatever the status or content type.
  const std::vector<CasoNormalizacao> casos = {
      {"bare true", 200, "application/json", "true", ordered_json{{"sucesso", true}}},
      {"TRUE is no JSON", 200, "application/json", "TRUE", std::nullopt},
      {"leading blank gives JSON that is no object", 200, "application/json", " true", std::nullopt},
      {"false is no object", 200, "application/json", "false", std::nullopt},
      {"bare array", 200, "application/json", "[1,2]",
       ordered_json{{"sucesso", true}, {"objeto", ordered_json::array({1, 2})}}},
      {"array not at the first character", 200, "application/json", " [1,2]", std::nullopt},
      {"broken array", 200, "application/json", "[1,", std::nullopt},
      {"object with status 500", 500, "application/json", R"({"sucesso":false})",
       ordered_json{{"sucesso", false}}},
      {"object in a 404 page", 404, "text/html", R"({"mensagem":"x"})", ordered_json{{"mensagem", "x"}}},
      {"empty body", 200, "application/json", "", std::nullopt},
      {"NUL after the object", 200, "application/json", std::string("{}\0[[[[", 6), std::nullopt},
      {"NUL after the array", 200, "application/json", std::string("[1]\0", 4), std::nullopt},
      {"NUL after true", 200, "application/json", std::string("true\0", 5), std::nullopt},
      {"truncated object", 200, "application/json", "{", std::nullopt},
      {"JSON string", 200, "application/json", "\"sucesso\"", std::nullopt},
      {"null", 200, "application/json", "null", std::nullopt},
      {"HTML", 502, "text/html", "<html>Bad gateway</html>", std::nullopt},
      {"keys keep their order", 200, "application/json", R"({"z":1,"a":2})", ordered_json{{"z", 1}, {"a", 2}}},
      {"Latin-1 with its charset", 200, "application/json; charset=ISO-8859-1",
       latin1(R"({"mensagem":"Configuração"})"), ordered_json{{"mensagem", "Configuração"}}},
      {"quoted charset", 200, "application/json; charset=\"utf-8\"", R"({"mensagem":"Configuração"})",
       ordered_json{{"mensagem", "Configuração"}}},
      {"JSON without a charset is UTF-8", 200, "application/json", R"({"mensagem":"Configuração"})",
       ordered_json{{"mensagem", "Configuração"}}},
      {"+json without a charset is UTF-8", 200, "application/problem+json", R"({"mensagem":"ação"})",
       ordered_json{{"mensagem", "ação"}}},
      {"other type without a charset is Latin-1", 200, "text/plain", R"({"mensagem":"ação"})",
       ordered_json{{"mensagem", "aÃ§Ã£o"}}},
      {"unknown charset falls back to Latin-1", 200, "application/json; charset=x-nada", R"({"m":"é"})",
       ordered_json{{"m", "Ã©"}}},
      {"no content type is Latin-1", 200, "", latin1(R"({"m":"é"})"), ordered_json{{"m", "é"}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The same path is scripted again for each case, so every post gets the answer of its own row.
    responder("POST", "Teste/Normalizacao", caso.corpo, caso.status, caso.tipo);
    const ResponseAPI r = post(QStringLiteral("Teste/Normalizacao"), ordered_json::object());
    if (caso.esperado) {
      ASSERT_TRUE(r.map.has_value());
      EXPECT_EQ(r.map->dump(), caso.esperado->dump());
    } else {
      // The dump after << is built only when the expectation fails, that is only when a map is
      // present.
      EXPECT_FALSE(r.map.has_value()) << r.map->dump();
    }
  }
}

TEST_F(ApiTest, TextFormNamesTheAnswer) {
  const ResponseAPI resposta{ordered_json{{"sucesso", true}}};
  // The text form puts a fixed prefix before the dump, and an answer without a map shows as null.
  EXPECT_EQ(resposta.toString(), "RESPOSTA DA API => {\"sucesso\":true}");
  EXPECT_EQ(ResponseAPI{}.toString(), "RESPOSTA DA API => null");
}

TEST_F(ApiTest, TotalDeadlineEndsSlowAndDrippingServers) {
  // A total deadline of 300 ms, set through the environment for the rest of this test.
  fake::ScopedEnv curto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "300"};

  // Whole, either answer is a usable one: none means the deadline ended the call. The servers take
  // 20 s, far more than a busy machine adds to the deadline, so the call's time shows it too.
  fake::ScriptedAnswer lento;
  lento.body = R"({"sucesso":true})";
  lento.delay = 20s;
  servico.script("POST", "Teste/Lento", lento);

  // 40 bytes, one every 500 ms: never idle for long, but 20 s in all.
  fake::ScriptedAnswer gotejando;
  gotejando.body = R"({"sucesso":true,"mensagem":"devagar..."})";
  gotejando.dripInterval = 500ms;
  servico.script("POST", "Teste/Gotejando", gotejando);

  for (const char* caminho : {"Teste/Lento", "Teste/Gotejando"}) {
    SCOPED_TRACE(caminho);
    QElapsedTimer relogio;
    relogio.start();
    const ResponseAPI r = post(QString::fromUtf8(caminho), ordered_json::object());
    EXPECT_FALSE(r.map.has_value());
    // Ten seconds is far above 300 ms plus any delay of a busy machine and far below the 20 s the
    // servers take.
    EXPECT_LT(relogio.elapsed(), 10000);
  }
}

TEST_F(ApiTest, DrippedBodyWithinTheDeadlineArrivesWhole) {
  fake::ScriptedAnswer gotejando;
  gotejando.body = R"({"a":[1,2]})";
  // Eleven bytes at 5 ms each take about 55 ms, well within the default deadline.
  gotejando.dripInterval = 5ms;
  servico.script("POST", "Teste/Gotejando", gotejando);
  const ResponseAPI r = post(QStringLiteral("Teste/Gotejando"), ordered_json::object());
  ASSERT_TRUE(r.map.has_value());
  EXPECT_EQ(r.map->dump(), R"({"a":[1,2]})");
}

TEST_F(ApiTest, NoServerGivesAnEmptyAnswer) {
  int portaLivre = 0;
  {
    // A fake service opened and destroyed at once leaves a port with no listener behind it.
    fake::FakeWebService efemero;
    portaLivre = efemero.port();
  }
  fake::ScopedEnv semServidor{"CLOUDNORVALE_API_URL", "http://127.0.0.1:" + std::to_string(portaLivre) + "/api"};
  // Post, get and download all give an empty answer against that port instead of failing
  // otherwise.
  EXPECT_FALSE(post(QStringLiteral("Servidor/VerificaVersaoAtivaCloud"), ordered_json::object()).map.has_value());
  API api;
  EXPECT_FALSE(aguardar(api.get()).map.has_value());
  const Baixado b = baixar(QString::fromStdString("http://127.0.0.1:" + std::to_string(portaLivre) + "/x"));
  EXPECT_FALSE(b.resposta.has_value());
  EXPECT_FALSE(b.arquivo);
}

TEST_F(ApiTest, PostSendsHeadersAndJsonToBaseSlashPath) {
  post(QStringLiteral("Servidor/Qualquer"), ordered_json{{"B", 1}, {"A", "x"}});
  post(QStringLiteral("Servidor/Texto"), ordered_json("se\"nha\\ é"));

  const auto objeto = servico.requestsTo("Servidor/Qualquer");
  ASSERT_EQ(objeto.size(), 1u);
  EXPECT_EQ(objeto[0].method, "POST");
  EXPECT_EQ(objeto[0].path, "/api/Servidor/Qualquer");
  EXPECT_EQ(objeto[0].header("accept"), "*/*");
  EXPECT_EQ(objeto[0].header("content-type"), "application/json");
  // The body keeps the key order it was built with, B before A.
  EXPECT_EQ(objeto[0].body, R"({"B":1,"A":"x"})");

  // A plain text travels as a bare JSON string, escaped, in UTF-8.
  const auto texto = servico.requestsTo("Servidor/Texto");
  ASSERT_EQ(texto.size(), 1u);
  // The quote and the backslash are escaped in the JSON string, and é goes as its UTF-8 bytes.
  EXPECT_EQ(texto[0].body, "\"se\\\"nha\\\\ é\"");
}

TEST_F(ApiTest, GetFetchesTheRemoteSupportList) {
  API api;
  const ResponseAPI r = aguardar(api.get());
  ASSERT_TRUE(r.map.has_value());
  EXPECT_EQ(r.map->at("sucesso"), true);
  EXPECT_TRUE(r.map->at("objeto").is_array());

  // One GET to "/api/Publico/ListaAcessoRemoto" with the same accept header that posts send.
  const auto pedidos = servico.requests();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].method, "GET");
  EXPECT_EQ(pedidos[0].path, "/api/Publico/ListaAcessoRemoto");
  EXPECT_EQ(pedidos[0].header("accept"), "*/*");
}

TEST_F(ApiTest, DownloadHandsBackTheAnswerAsReceived) {
  // The explicit length keeps the bytes after the NUL, so the body is compared byte for byte.
  const std::string binario("MZ\0\x01\xff instalador", 15);
  fake::ScriptedAnswer arquivo;
  arquivo.contentType = "application/octet-stream";
  arquivo.body = binario;
  servico.script("GET", "/arquivos/instalador.exe", arquivo);
  fake::ScriptedAnswer erro;
  erro.status = 404;
  erro.contentType = "text/html";
  erro.body = "<html>nada</html>";
  servico.script("GET", "/arquivos/sumiu.exe", erro);

  const Baixado ok = baixarDoServico("/arquivos/instalador.exe");
  ASSERT_TRUE(ok.resposta.has_value());
  EXPECT_EQ(ok.resposta->status, 200);
  EXPECT_EQ(ok.conteudo.toStdString(), binario);
  EXPECT_EQ(ok.resposta->tipoConteudo, "application/octet-stream");

  // A 404 is still a received answer: its status and its HTML body are handed back as they came.
  const Baixado pagina = baixarDoServico("/arquivos/sumiu.exe");
  ASSERT_TRUE(pagina.resposta.has_value());
  EXPECT_EQ(pagina.resposta->status, 404);
  EXPECT_EQ(pagina.conteudo, "<html>nada</html>");

  EXPECT_EQ(servico.requestsTo("/arquivos/instalador.exe").at(0).header("accept"), "*/*");
}

TEST_F(ApiTest, DownloadIsBoundByTheDeadlineToo) {
  fake::ScopedEnv curto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "300"};
  // 100 bytes, 20 s in all: no answer means the deadline ended it, and long before the server would.
  fake::ScriptedAnswer gotejando;
  gotejando.contentType = "application/octet-stream";
  gotejando.body = std::string(100, 'x');
  // A hundred bytes at 200 ms each take 20 s in all, against a deadline of 300 ms.
  gotejando.dripInterval = 200ms;
  servico.script("GET", "/arquivos/lento.bin", gotejando);
  QElapsedTimer relogio;
  relogio.start();
  EXPECT_FALSE(baixarDoServico("/arquivos/lento.bin").resposta.has_value());
  EXPECT_LT(relogio.elapsed(), 10000);
}

// n opening brackets followed by n closing ones; aninhado(2) gives "[[]]".
std::string aninhado(int niveis) {
  return std::string(static_cast<std::size_t>(niveis), '[') + std::string(static_cast<std::size_t>(niveis), ']');
}

// An object of `tamanho` bytes exactly: {"m":"xxx...x"}.
std::string objetoDeTamanho(std::size_t tamanho) { return R"({"m":")" + std::string(tamanho - 8, 'x') + R"("})"; }

// 8 MiB, 8 × 2^20 = 8,388,608 bytes, the bound on an answer body.
constexpr std::size_t kOitoMiB = 8u << 20;

// Answers past the client's bounds (8 MiB of body, 64 levels of nesting) are unusable: the
// call gives an empty answer, as for any answer that cannot be normalised, and the app goes on.
TEST_F(ApiTest, AnswersDeeperOrLargerThanTheBoundsAreEmpty) {
  // Depth counts the outer object: {"sucesso": with 63 arrays is 64 levels and accepted, with 64
  // arrays it is 65 and refused.
  const struct {
    const char* nome;
    std::string corpo;
    bool chunked;
    bool usavel;
  } casos[] = {
      {"100,000 levels under a key (seen in the field)", R"({"sucesso":)" + aninhado(100000) + "}", false, false},
      {"64 levels in all", R"({"sucesso":)" + aninhado(63) + "}", false, true},
      {"65 levels in all", R"({"sucesso":)" + aninhado(64) + "}", false, false},
      {"a bare array of 65 levels", aninhado(65), false, false},
      {"8 MiB of body", objetoDeTamanho(kOitoMiB), false, true},
      {"8 MiB and one byte", objetoDeTamanho(kOitoMiB + 1), false, false},
      {"8 MiB and one byte sent in chunks with no length", objetoDeTamanho(kOitoMiB + 1), true, false},
      {"an unclosed run of [ past the size bound", std::string(kOitoMiB + 1, '['), false, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fake::ScriptedAnswer a;
    a.body = caso.corpo;
    // A chunked answer carries no length, so the size is known only as the body arrives.
    a.chunked = caso.chunked;
    servico.script("POST", "Teste/Limites", a);
    const ResponseAPI r = post(QStringLiteral("Teste/Limites"), ordered_json::object());
    EXPECT_EQ(r.map.has_value(), caso.usavel);
    if (r.map) {
      // An accepted answer at the depth bound must print without throwing.
      EXPECT_NO_THROW((void)r.toString());
    }
  }
}

TEST_F(ApiTest, ProcessResponseRefusesBodiesPastTheBounds) {
  // Runs the normalisation on a hand-built answer, with no network in between.
  const auto processar = [](std::string corpo) {
    RespostaHttp resposta;
    resposta.status = 200;
    resposta.tipoConteudo = "application/json";
    resposta.corpo = QByteArray::fromStdString(corpo);
    return API::processResponse(resposta);
  };
  EXPECT_FALSE(processar(R"({"sucesso":)" + aninhado(100000) + "}").map.has_value());
  EXPECT_FALSE(processar(objetoDeTamanho(kOitoMiB + 1)).map.has_value());
  EXPECT_TRUE(processar(objetoDeTamanho(kOitoMiB)).map.has_value());
  // 40 MiB of unclosed brackets, past the size bound and the depth bound at once.
  EXPECT_FALSE(processar(std::string(40u << 20, '[')).map.has_value());
}

// Installers are far larger than any answer: a download has a size bound of its own.
TEST_F(ApiTest, DownloadTakesMoreThanAnAnswerMay) {
  fake::ScriptedAnswer grande;
  grande.contentType = "application/octet-stream";
  // One byte more than an answer may have, delivered whole because downloads have a bound of their
  // own.
  grande.body = std::string(kOitoMiB + 1, 'z');
  servico.script("GET", "/arquivos/grande.bin", grande);
  const Baixado b = baixarDoServico("/arquivos/grande.bin");
  ASSERT_TRUE(b.resposta.has_value());
  EXPECT_EQ(b.conteudo.size(), static_cast<qsizetype>(kOitoMiB + 1));
}

// Adds a header to every request and replaces every body with "true", which normalises to
// {"sucesso":true}.
class InterceptadorDeTeste : public Interceptador {
 public:
  QNetworkRequest interceptRequest(QNetworkRequest request) override {
    request.setRawHeader("x-teste", "1");
    return request;
  }
  RespostaHttp interceptResponse(RespostaHttp resposta) override {
    resposta.corpo = "true";
    return resposta;
  }
};

TEST_F(ApiTest, InterceptorSeesEveryRequestAndAnswer) {
  fake::ScriptedAnswer recusa;
  recusa.body = "nada";
  servico.script("POST", "Teste/Interceptado", recusa);
  // Installed only around this one call, so other tests keep the identity interceptor.
  API::definirInterceptador(std::make_shared<InterceptadorDeTeste>());
  const ResponseAPI r = post(QStringLiteral("Teste/Interceptado"), ordered_json::object());
  API::definirInterceptador(nullptr);
  ASSERT_TRUE(r.map.has_value());
  EXPECT_EQ(r.map->dump(), R"({"sucesso":true})");
  EXPECT_EQ(servico.requests().at(0).header("x-teste"), "1");

  // The identity interceptor is back: the same answer is empty again.
  EXPECT_FALSE(post(QStringLiteral("Teste/Interceptado"), ordered_json::object()).map.has_value());
}

}  // namespace

namespace {

// A service of raw answers at the client's base address, and another listener beside it that must
// get nothing: a call's redirect is followed only within the service's own origin.
TEST(ApiRedirecionamentos, ServiceCallsFollowNoRedirectOffTheService) {
  // A second listener that would answer success; it must see no connection at all.
  ServidorBruto outro([](const ServidorBruto::Pedido&) { return respostaHttp(200, "", R"({"sucesso":true})"); });
  ASSERT_GT(outro.porta(), 0);
  const std::string porOutro = std::to_string(outro.porta());
  std::string destino;
  int status = 0;
  // Echoes the request body under "corpo" at "/api/Mesmo/Destino"; any other path gets the current
  // redirect status and Location.
  ServidorBruto servico([&](const ServidorBruto::Pedido& p) {
    if (p.caminho == "/api/Mesmo/Destino") return respostaHttp(200, "", R"({"corpo":)" + p.corpo + "}");
    return respostaHttp(status, "Location: " + destino + "\r\n", R"({"sucesso":true,"desvio":1})");
  });
  ASSERT_GT(servico.porta(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(servico.porta());
  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", base + "/api"};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};
  struct Caso {
    const char* nome;
    int status;
    std::string destino;
    bool segue;
  };
  const Caso casos[] = {
      {"307 to localhost", 307, "http://localhost:" + porOutro + "/api/Servidor/Cadastro", false},
      {"302 to another port", 302, "http://127.0.0.1:" + porOutro + "/api/Servidor/Cadastro", false},
      {"308 to another host", 308, "http://127.0.0.2:" + std::to_string(servico.porta()) + "/api/x", false},
      {"301 to https", 301, "https://127.0.0.1:" + porOutro + "/api/x", false},
      {"307 within the service, the body sent again", 307, base + "/api/Mesmo/Destino", true},
      {"relative 307 within the service", 307, "/api/Mesmo/Destino", true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The listener may still answer a late request of the row before.
    servico.mudar([&] {
      status = caso.status;
      destino = caso.destino;
    });
    API api;
    const ResponseAPI r = aguardar(api.post(QStringLiteral("Servidor/Cadastro"), ordered_json{{"Token", "t"}}));
    if (caso.segue) {
      ASSERT_TRUE(r.map.has_value()) << r.motivo.toStdString();
      // A 307 followed within the service sends the body again, so the target echoes the Token.
      EXPECT_EQ(*r.map, (ordered_json{{"corpo", {{"Token", "t"}}}}));
    } else {
      EXPECT_FALSE(r.map.has_value());
      // A refused redirect gives no map, and its reason contains "recusado".
      EXPECT_TRUE(r.motivo.contains(QStringLiteral("recusado"))) << r.motivo.toStdString();
    }
  }
  // None of the refused redirects reached the other listener.
  EXPECT_EQ(outro.conexoes(), 0);
}

// A download follows a chain of redirects, to any host, up to the bound and no further.
TEST(ApiRedirecionamentos, ADownloadFollowsABoundedChain) {
  ServidorBruto outro([](const ServidorBruto::Pedido&) {
    return respostaHttp(200, "Content-Type: application/octet-stream\r\n", "programa");
  });
  ServidorBruto servico([&outro](const ServidorBruto::Pedido& p) {
    // "/salto/N" sends on to "/salto/N-1"; "/salto/0" to the other listener.
    const int n = std::atoi(p.caminho.c_str() + 7);
    const std::string proximo =
        n > 0 ? "/salto/" + std::to_string(n - 1) : "http://127.0.0.1:" + std::to_string(outro.porta()) + "/programa";
    return respostaHttp(302, "Location: " + proximo + "\r\n", "");
  });
  const QString base = QStringLiteral("http://127.0.0.1:%1/salto/").arg(servico.porta());
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};
  struct Caso {
    int saltos;  // redirects in all
    bool chega;
  };
  // Starting at "/salto/(saltos-1)" makes exactly saltos redirects: for saltos 1, "/salto/0" leads
  // straight to the other listener.
  for (const Caso caso : {Caso{1, true}, Caso{API::kRedirecionamentos, true}, Caso{API::kRedirecionamentos + 1, false}}) {
    SCOPED_TRACE(caso.saltos);
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("baixado"));
    API api;
    const API::Baixado b = aguardar(api.download(QUrl(base + QString::number(caso.saltos - 1)), arquivo));
    EXPECT_EQ(b.resposta.has_value(), caso.chega) << b.motivo.toStdString();
    if (caso.chega) {
      QFile f(arquivo);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), QByteArray("programa"));
    } else {
      EXPECT_TRUE(b.motivo.contains(QStringLiteral("mais de 5 redirecionamentos"))) << b.motivo.toStdString();
      // A chain cut at the bound leaves no file behind.
      EXPECT_FALSE(QFile::exists(arquivo));
    }
  }
}

// Raw answers whose framing is broken, cut or encoded against the request: none is an answer, and
// each says what it was. A whole chunked body still is one.
TEST(ApiEnquadramento, BrokenFramingIsNoAnswer) {
  // The whole raw answer, status line and headers included, that the listener writes back to each
  // request.
  std::string bruto;
  ServidorBruto servico([&bruto](const ServidorBruto::Pedido&) { return bruto; });
  const std::string base = "http://127.0.0.1:" + std::to_string(servico.porta());
  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", base + "/api"};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};
  const std::string json = "Content-Type: application/json\r\n";
  const std::string emPedacos = "Transfer-Encoding: chunked\r\n";
  struct Caso {
    const char* nome;
    std::string resposta;
    const char* motivo;  // nullptr: an answer
  };
  // Chunks of 5 and 2 bytes join to {"a":1}; twenty hex digits are 80 bits, a size no integer
  // holds; a 100-byte length over 16 bytes is cut; nothing written is a closed connection.
  const Caso casos[] = {
      {"whole, in chunks", respostaHttp(200, json + emPedacos, "5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n"), nullptr},
      {"chunk size of 80 bits", respostaHttp(200, json + emPedacos, "FFFFFFFFFFFFFFFFFFFF\r\n" + std::string(64, 'x') + "\r\n0\r\n\r\n"),
       "enquadramento inválido"},
      {"cut body", respostaHttp(200, json + "Content-Length: 100\r\n", R"({"sucesso":true,)"), "cortada"},
      {"closed without an answer", "", "conexão fechada antes da resposta"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    servico.mudar([&] { bruto = caso.resposta; });
    API api;
    const ResponseAPI r = aguardar(api.post(QStringLiteral("Servidor/Teste"), ordered_json::object()));
    EXPECT_EQ(r.map.has_value(), caso.motivo == nullptr) << r.motivo.toStdString();
    if (caso.motivo != nullptr) {
      EXPECT_TRUE(r.motivo.contains(QString::fromUtf8(caso.motivo))) << r.motivo.toStdString();
    }
  }

  // Downloads: the same framing, and a body encoded though it was asked for as stored.
  const std::string binario = "Content-Type: application/octet-stream\r\n";
  // The same framing cases for downloads, plus a gzip body that was not asked for; the cut one
  // names 3 of 10 bytes.
  const Caso downloads[] = {
      {"whole, in chunks", respostaHttp(200, binario + emPedacos, "3\r\nabc\r\n0\r\n\r\n"), nullptr},
      {"chunk size of 80 bits", respostaHttp(200, binario + emPedacos, "FFFFFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n"),
       "enquadramento inválido"},
      {"gzip though identity was asked", respostaHttp(200, binario + "Content-Encoding: gzip\r\n", "\x1f\x8b\x08..."),
       "corpo codificado (gzip)"},
      {"cut body", respostaHttp(200, binario + "Content-Length: 10\r\n", "abc"), "cortada após 3 de 10 bytes"},
  };
  for (const Caso& caso : downloads) {
    SCOPED_TRACE(std::string("download, ") + caso.nome);
    servico.mudar([&] { bruto = caso.resposta; });
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("baixado"));
    API api;
    const API::Baixado b = aguardar(api.download(QUrl(QString::fromStdString(base + "/programa")), arquivo));
    EXPECT_EQ(b.resposta.has_value(), caso.motivo == nullptr) << b.motivo.toStdString();
    // The file exists exactly when the download succeeded.
    EXPECT_EQ(QFile::exists(arquivo), caso.motivo == nullptr);
    if (caso.motivo != nullptr) {
      EXPECT_TRUE(b.motivo.contains(QString::fromUtf8(caso.motivo))) << b.motivo.toStdString();
    }
  }
}

// A service that reads each call and closes the connection: the call reaches it once, not again
// on a new connection.
TEST(ApiEnquadramento, ACallTheServiceClosedOnIsSentOnce) {
  // An empty raw answer closes the connection without replying.
  ServidorBruto servico([](const ServidorBruto::Pedido&) { return std::string(); });
  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", "http://127.0.0.1:" + std::to_string(servico.porta()) + "/api"};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};
  API api;
  const ResponseAPI r = aguardar(api.post(QStringLiteral("Servidor/VerificarConexaoCloud"), ordered_json{{"a", 1}}));
  EXPECT_FALSE(r.map.has_value());
  // Time for a second request to arrive, were one sent.
  QEventLoop espera;
  QTimer::singleShot(500, &espera, &QEventLoop::quit);
  espera.exec();
  // Exactly one request reached the service.
  EXPECT_EQ(servico.pedidosA("/api/Servidor/VerificarConexaoCloud"), 1);
}

// Answers that are no usable answer say what they were: the status, the type and why the body
// was not read.
TEST_F(ApiTest, EmptyAnswersSayWhatCameInstead) {
  // Each reason names status, type and body size: the HTML page is 38 bytes because ç and ã take
  // two bytes each in UTF-8, and "Internal Server Error" is 21.
  const struct {
    const char* nome;
    int status;
    const char* tipo;
    std::string corpo;
    const char* motivo;
  } casos[] = {
      {"HTML page with 200", 200, "text/html", "<html><body>Manutenção</body></html>", "HTTP 200, text/html, 38 bytes: página HTML"},
      {"500 with text", 500, "text/plain", "Internal Server Error", "HTTP 500, text/plain, 21 bytes: corpo não é JSON"},
      {"429", 429, "text/html", "<h1>Too Many Requests</h1>", "HTTP 429, text/html"},
      {"too deep", 200, "application/json", aninhado(65), "JSON aninhado além de 64 níveis"},
      {"raw NUL", 200, "application/json", std::string("{\"a\":\0}", 7), "caractere NUL no corpo"},
      {"empty body", 200, "application/json", "", "corpo vazio"},
      {"JSON string", 200, "application/json", "\"x\"", "JSON que não é um objeto"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    responder("POST", "Teste/Motivo", caso.corpo, caso.status, caso.tipo);
    const ResponseAPI r = post(QStringLiteral("Teste/Motivo"), ordered_json::object());
    EXPECT_FALSE(r.map.has_value());
    EXPECT_TRUE(r.motivo.contains(QString::fromUtf8(caso.motivo))) << r.motivo.toStdString();
  }
  // Past the size bound, announced by its length.
  API::definirLimites(64, 0);
  // Sixty-five bytes, one past the bound.
  responder("POST", "Teste/Motivo", objetoDeTamanho(65));
  const ResponseAPI grande = post(QStringLiteral("Teste/Motivo"), ordered_json::object());
  API::definirLimites(0, 0);
  EXPECT_FALSE(grande.map.has_value());
  EXPECT_TRUE(grande.motivo.contains(QStringLiteral("acima do limite de 64 bytes"))) << grande.motivo.toStdString();
}

}  // namespace
