// The public calls against the fake service: the remote-support list and the multipart
// upload of a diagnostics report (field order, file part, address, answer forms, failures).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "controllers/excluir_acesso_controller.h"
#include "controllers/publico_controller.h"
#include "controllers/resposta_controller.h"
#include "infra/erro_app.h"
#include "service_test.h"

using namespace std::chrono_literals;

namespace {

// Each test gets the fake service from fake::ServiceTest and CLOUDNORVALE_UPLOAD_KEY set for its
// whole run. The upload tests depend on that variable: the first form part, chave, must carry
// exactly "chave-de-teste".
class ControllerTest : public fake::ServiceTest {
 protected:
  fake::ScopedEnv chave{"CLOUDNORVALE_UPLOAD_KEY", "chave-de-teste"};
};

using fake::erroDe;

// The service answers with a bare JSON array, not an object holding sucesso and objeto, and the
// controller still yields it as lista.objeto. The second entry has no linkArquivo and still
// counts, so the list has 2 entries. The route must be called exactly once.
TEST_F(ControllerTest, RemoteSupportListFromABareArray) {
  responder("GET", "Publico/ListaAcessoRemoto",
            R"([{"id":1,"usuario":"Ana","linkArquivo":"http://127.0.0.1/a.bin"},{"id":2,"usuario":"Bia"}])");
  PublicoController controller;
  const PublicUpdate lista = aguardar(controller.listaAcessoRemoto());
  ASSERT_TRUE(lista.objeto.has_value());
  ASSERT_EQ(lista.objeto->size(), 2);
  EXPECT_EQ(lista.objeto->at(0).usuario, QStringLiteral("Ana"));
  EXPECT_EQ(lista.objeto->at(0).linkArquivo, QStringLiteral("http://127.0.0.1/a.bin"));
  EXPECT_EQ(lista.objeto->at(1).usuario, QStringLiteral("Bia"));
  EXPECT_EQ(servico.requestsTo("Publico/ListaAcessoRemoto").size(), 1u);
}

// Two kinds of failure are kept apart here. A body that is not JSON, such as an HTML page with
// 502, gives kSemResposta. JSON whose id is a string instead of an integer gives
// kRespostaInvalida, because the readers are strict about types.
TEST_F(ControllerTest, RemoteSupportListFailsWithoutAReadableAnswer) {
  PublicoController controller;
  responder("GET", "Publico/ListaAcessoRemoto", "<html>erro</html>", 502, "text/html");
  EXPECT_EQ(erroDe(controller.listaAcessoRemoto()), RespostaController::kSemResposta);
  // This second responder replaces the answer the first one set for the same route.
  responder("GET", "Publico/ListaAcessoRemoto", R"([{"id":"1"}])");
  EXPECT_EQ(erroDe(controller.listaAcessoRemoto()), RespostaController::kRespostaInvalida);
}

// Boolean sucesso is passed through as the optional, so true gives true and false gives false. A
// body without sucesso gives nullopt, not an error. Each round gives both routes the same body.
TEST_F(ControllerTest, KeywordChecksGiveTheAnswersSuccess) {
  ExcluirAcessoController controller;
  const struct {
    const char* corpo;
    std::optional<bool> esperado;
  } casos[] = {{R"({"sucesso":true})", true}, {R"({"sucesso":false})", false}, {R"({"mensagem":"x"})", std::nullopt}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.corpo);
    responder("POST", "Servidor/VerificaNecessidadePalavraChave", caso.corpo);
    responder("POST", "Servidor/VerificarPalavraChave", caso.corpo);
    EXPECT_EQ(aguardar(controller.verificaNecessidadePalavraChave({QStringLiteral("12")})), caso.esperado);
    EXPECT_EQ(aguardar(controller.verificarPalavraChave({QStringLiteral("12"), QStringLiteral("segredo")})),
              caso.esperado);
  }
  // at(0) is the request of the first round. The body is compared as an exact string, so the key
  // names and their order count.
  EXPECT_EQ(servico.requestsTo("Servidor/VerificaNecessidadePalavraChave").at(0).body, R"({"IdAcesso":"12"})");
  EXPECT_EQ(servico.requestsTo("Servidor/VerificarPalavraChave").at(0).body,
            R"({"IdAcesso":"12","PalavraChave":"segredo"})");

  // An empty body is kSemResposta, while sucesso given as the text "true" is kRespostaInvalida: a
  // value of the wrong type is never taken as true.
  responder("POST", "Servidor/VerificarPalavraChave", "");
  EXPECT_EQ(erroDe(controller.verificarPalavraChave({QStringLiteral("12"), QStringLiteral("x")})),
            RespostaController::kSemResposta);
  responder("POST", "Servidor/VerificaNecessidadePalavraChave", R"({"sucesso":"true"})");
  EXPECT_EQ(erroDe(controller.verificaNecessidadePalavraChave({QStringLiteral("12")})),
            RespostaController::kRespostaInvalida);
}

// Before each test, the diagnostics file is written into a temporary folder, so that every upload
// sends a real file whose bytes the test can compare.
class UploadTest : public ControllerTest {
 protected:
  QTemporaryDir pasta;
  QString arquivo;
  // Binary on purpose (a NUL and a 0xff byte): the upload must carry the file byte for byte.
  static constexpr char kConteudo[] = "PK\x03\x04 arquivo de diagnostico \x00\xff";
  // The explicit length keeps the embedded NUL that strlen would stop at. sizeof counts the
  // literal's terminating NUL, so subtracting 1 gives the 30 content bytes out of 31.
  QByteArray conteudo = QByteArray(kConteudo, sizeof kConteudo - 1);

  void SetUp() override {
    ASSERT_TRUE(pasta.isValid());
    arquivo = pasta.filePath(QStringLiteral("diagnostics.norvale"));
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(conteudo);
  }

  // The fields are in constructor order: name, company, phone (left empty), email and dadosJson.
  // The empty phone must still become a part, telefoneContato with an empty value. The accented
  // name and the ampersand must arrive unchanged.
  static PublicoController::FormularioDiagnostico formulario() {
    return {QStringLiteral("José"), QStringLiteral("Empresa & Cia"), QString(), QStringLiteral("jose@exemplo.invalid"),
            QStringLiteral(R"({"dataInicial":"2025-03-07T14:05:09.120"})")};
  }

  // Each call builds a fresh controller and waits for the task's boolean result, so every case in
  // a table stands on its own.
  bool enviar() {
    PublicoController controller;
    return aguardar(controller.enviarDiagnostico(formulario(), arquivo));
  }
};

TEST_F(UploadTest, FormFieldsInOrderThenTheFile) {
  EXPECT_TRUE(enviar());
  const auto pedidos = servico.requestsTo("Publico/EnviaDiagnostico");
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& pedido = pedidos[0];
  EXPECT_EQ(pedido.path, "/api/Publico/EnviaDiagnostico");
  EXPECT_EQ(pedido.header("accept"), "*/*");
  // rfind from position 0 can only match at the start, so this checks a prefix and leaves the
  // boundary value free.
  EXPECT_EQ(pedido.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u) << pedido.header("content-type");

  const std::vector<std::pair<std::string, std::string>> campos = {
      {"chave", "chave-de-teste"},
      {"usuario", "José"},
      {"empresa", "Empresa & Cia"},
      {"telefoneContato", ""},
      {"emailContato", "jose@exemplo.invalid"},
      {"dadosJson", R"({"dataInicial":"2025-03-07T14:05:09.120"})"},
  };
  // The parts are six text fields in a fixed order, followed by one file part. No text part may
  // carry a filename.
  ASSERT_EQ(pedido.parts.size(), campos.size() + 1);
  for (size_t i = 0; i < campos.size(); ++i) {
    SCOPED_TRACE(campos[i].first);
    EXPECT_EQ(pedido.parts[i].name, campos[i].first);
    EXPECT_EQ(pedido.parts[i].content, campos[i].second);
    EXPECT_TRUE(pedido.parts[i].filename.empty());
  }
  // The file part comes last. Its filename is the file's base name, and its content must match the
  // written bytes exactly, including the NUL and the 0xff byte.
  const auto& parte = pedido.parts.back();
  EXPECT_EQ(parte.name, "diagnostico");
  EXPECT_EQ(parte.filename, "diagnostics.norvale");
  EXPECT_EQ(parte.contentType, "application/diagnostics.norvale");
  EXPECT_EQ(parte.content, conteudo.toStdString());
}

// postEnviaDiagnostico builds the form from a DiagnosticsModel. The contact fields fill parts 1 to
// 4, after the key in part 0. dadosJson must equal the summary from DataDiagnosticsModel::fromRun,
// computed before the call.
TEST_F(UploadTest, RunGivesTheContactFieldsAndItsSummary) {
  InfosModel norvale;
  norvale.endereco = QStringLiteral("127.0.0.2");
  InfosModel gateway;
  gateway.endereco = QStringLiteral("127.0.0.3");
  auto run = std::make_unique<DiagnosticsModel>(QStringLiteral("Ana"), QStringLiteral("ACME"), QStringLiteral("(11) 5555-0000"),
                                                QStringLiteral("ana@acme.invalid"),
                                                QDateTime::currentDateTime().addSecs(3600), InfosModel{}, InfosModel{},
                                                gateway, InfosModel{}, norvale);
  run->estatisticasGateway = PingStatisticsModel{};
  const std::string esperado = DataDiagnosticsModel::fromRun(*run).toJson().dump();

  PublicoController controller;
  // The task is created while the run exists but awaited after the run is destroyed. Everything it
  // needs from the run must therefore be taken when the task is created.
  auto tarefa = controller.postEnviaDiagnostico(*run, arquivo);
  run.reset();  // the upload no longer needs the run
  EXPECT_TRUE(aguardar(std::move(tarefa)));

  const auto pedido = servico.requestsTo("Publico/EnviaDiagnostico").at(0);
  ASSERT_EQ(pedido.parts.size(), 7u);
  EXPECT_EQ(pedido.parts[1].content, "Ana");
  EXPECT_EQ(pedido.parts[2].content, "ACME");
  EXPECT_EQ(pedido.parts[3].content, "(11) 5555-0000");
  EXPECT_EQ(pedido.parts[4].content, "ana@acme.invalid");
  EXPECT_EQ(pedido.parts[5].name, "dadosJson");
  EXPECT_EQ(pedido.parts[5].content, esperado);
  // The norvale model, passed as the last constructor argument, must show up in the summary as
  // enderecoIPNorvale.
  EXPECT_NE(esperado.find("\"enderecoIPNorvale\":\"127.0.0.2\""), std::string::npos);
}

TEST_F(UploadTest, AddressKeepsTheApiPathWithDoubledSlashesCollapsed) {
  fake::ScopedEnv barra{"CLOUDNORVALE_API_URL", servico.baseUrl() + "/"};
  EXPECT_TRUE(enviar());
  EXPECT_EQ(servico.requestsTo("Publico/EnviaDiagnostico").size(), 1u);

  EXPECT_EQ(PublicoController::juntarUrl(QStringLiteral("https://h.invalid/api"), QStringLiteral("/Publico/X")),
            QStringLiteral("https://h.invalid/api/Publico/X"));
  EXPECT_EQ(PublicoController::juntarUrl(QStringLiteral("https://h.invalid//api//"), QStringLiteral("/Publico/X")),
            QStringLiteral("https://h.invalid/api/Publico/X"));
}

// Only two answers are accepted: a plain body that is exactly "true", or an object whose sucesso
// is the boolean true, in either case with status 200 or 201. A capitalised TRUE, an array, a text
// or null sucesso, a missing sucesso, an empty body, or status 500 or 404 even with a true body,
// all give false.
TEST_F(UploadTest, OnlyAnAcceptingAnswerCounts) {
  const struct {
    const char* nome;
    int status;
    const char* tipo;
    const char* corpo;
    bool esperado;
  } casos[] = {
      {"plain true", 200, "text/plain", "true", true},
      {"object true", 200, "application/json", R"({"sucesso":true})", true},
      {"object true, 201", 201, "application/json", R"({"sucesso":true})", true},
      {"object false", 200, "application/json", R"({"sucesso":false,"mensagem":"chave"})", false},
      {"no sucesso", 200, "application/json", R"({"mensagem":"ok"})", false},
      {"sucesso null", 200, "application/json", R"({"sucesso":null})", false},
      {"sucesso as text", 200, "application/json", R"({"sucesso":"true"})", false},
      {"TRUE", 200, "text/plain", "TRUE", false},
      {"array", 200, "application/json", "[true]", false},
      {"empty", 200, "text/plain", "", false},
      {"true with status 500", 500, "application/json", R"({"sucesso":true})", false},
      {"plain true with status 404", 404, "text/plain", "true", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    responder("POST", "Publico/EnviaDiagnostico", caso.corpo, caso.status, caso.tipo);
    EXPECT_EQ(enviar(), caso.esperado);
  }
}

// Millions of empty objects (8 MiB) as the upload's answer: a refusal, read without holding the
// interface thread. A timer of that thread should fire every 10 ms; between two of its beats the
// thread's own processor time (not the clock, which a busy machine stretches) tells how long it was held.
// One text of the same size is the baseline: as much to receive, next to nothing to read; what
// the thread does to receive it (in a sanitizer's build, checking each byte it copies) is not reading.
TEST_F(UploadTest, ALargeAnswerIsReadOffTheInterfaceThread) {
  // This is the calling thread's own processor time in milliseconds. For example, 2 s plus
  // 350000000 ns gives 2350.
  const auto tempoDoFio = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  // The longest stretch of the interface thread's own work while the upload gets `corpo`.
  const auto maiorTrecho = [&](const std::string& corpo, bool aceito) {
    responder("POST", "Publico/EnviaDiagnostico", corpo);
    qint64 desde = tempoDoFio();
    qint64 maiorIntervalo = 0;
    QTimer batida;
    // Each beat records how much processor time the thread used since the previous beat. The
    // largest such stretch is the longest time the thread worked without serving its timers.
    QObject::connect(&batida, &QTimer::timeout, [&] {
      const qint64 agora = tempoDoFio();
      maiorIntervalo = std::max(maiorIntervalo, agora - desde);
      desde = agora;
    });
    batida.start(10);
    EXPECT_EQ(enviar(), aceito);
    // The stretch after the last beat counts as well; otherwise a hold at the very end of the
    // upload would go unseen.
    return std::max(maiorIntervalo, tempoDoFio() - desde);
  };
  // Each pass adds ",{}" only if that addition and the closing "]" still fit in 8 MiB. The array
  // ends with 2796202 objects and 8388607 bytes.
  std::string vazios = "[{}";
  while (vazios.size() + 4 <= 8u * 1024 * 1024) vazios += ",{}";
  vazios += "]";
  // The baseline is a quoted run of 'a' of exactly the same length. Both bodies must be refused,
  // because neither a text nor an array is an accepting answer.
  const qint64 base = maiorTrecho('"' + std::string(vazios.size() - 2, 'a') + '"', false);
  const qint64 maior = maiorTrecho(vazios, false);
  // The margin is 200 ms of the thread's own time over the baseline.
  EXPECT_LT(maior, base + 200) << "the interface thread was held for " << maior << " ms of its own work, against "
                               << base << " ms for a text of the same size";
}

TEST_F(UploadTest, FailuresGiveFalse) {
  PublicoController controller;
  // No file: nothing is sent.
  EXPECT_FALSE(aguardar(controller.enviarDiagnostico(formulario(), pasta.filePath(QStringLiteral("sumiu.zip")))));
  EXPECT_TRUE(servico.requestsTo("Publico/EnviaDiagnostico").empty());

  // No service.
  int portaLivre = 0;
  {
    // This service exists only inside the block, so by the time of the call nothing from this
    // fixture listens on its port.
    fake::FakeWebService efemero;
    portaLivre = efemero.port();
  }
  {
    fake::ScopedEnv semServidor{"CLOUDNORVALE_API_URL", "http://127.0.0.1:" + std::to_string(portaLivre) + "/api"};
    EXPECT_FALSE(enviar());
  }

  // A service that takes the upload and then answers only after 20 s: the stalled transfer ends the
  // call (its late answer would have been a success), long before that.
  fake::ScopedEnv curto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "300"};
  fake::ScriptedAnswer parado;
  parado.body = "true";
  parado.delay = 20s;
  servico.script("POST", "Publico/EnviaDiagnostico", parado);
  QElapsedTimer relogio;
  relogio.start();
  EXPECT_FALSE(enviar());
  // The bound is half of the 20 s delay, so passing shows that the call ended on the 300 ms
  // timeout and not on the late answer.
  EXPECT_LT(relogio.elapsed(), 10000);
}

}  // namespace
