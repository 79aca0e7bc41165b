// The report of a diagnostics run: the five files read back from the archive, the archive's
// entries, the upload to the fake web service with each kind of answer, the folder's safety,
// and whole runs through the state with three workers pinging loopback.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "fake_probe.h"
#include "infra/erro_app.h"
#include "infra/modulo.h"
#include "infra/zip_writer.h"
#include "platform/linux/ping_echo_probe.h"
#include "routes/diagnostics_route.h"
#include "routes/navigator.h"
#include "routes/ping_worker.h"
#include "routes/widget_update_route.h"
#include "service_test.h"

namespace {

// metodo stays -1 only for an entry never filled in. lerZip stores libzip's compression method
// there, which tests compare with ZIP_CM_DEFLATE.
struct Entrada {
  int metodo = -1;
  QByteArray conteudo;
};

// The entries of an archive by name, in archive order in `nomes`.
std::map<QString, Entrada> lerZip(const QString& caminho, QStringList* nomes = nullptr) {
  std::map<QString, Entrada> r;
  int erro = 0;
  // ZIP_CHECKCONS makes libzip run its stricter consistency checks when opening. A damaged archive
  // therefore fails here instead of yielding partial entries.
  zip_t* z = zip_open(QFile::encodeName(caminho).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &erro);
  EXPECT_NE(z, nullptr) << "arquivo ilegível: " << caminho.toStdString();
  // A failed open has already been recorded as a test failure. Returning an empty map lets callers
  // that compare sizes or names fail too, rather than crash.
  if (z == nullptr) return r;
  // Entries are read by index, so nomes keeps archive order even though the map sorts by name. A
  // duplicate name would appear twice in nomes but only the later entry would stay in the map.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    Entrada e;
    e.metodo = st.comp_method;
    // The buffer is sized to the uncompressed size from the stat. If fread returns fewer bytes
    // than that, the test fails.
    e.conteudo.resize(static_cast<qsizetype>(st.size));
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, e.conteudo.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    const QString nome = QString::fromUtf8(st.name);
    if (nomes) nomes->append(nome);
    r[nome] = e;
  }
  zip_close(z);
  return r;
}

// A missing or unreadable file yields an empty array, so a comparison against expected bytes fails
// instead of throwing.
QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::shared_ptr<DiagnosticsModel> novoRun(const QDateTime& fim) {
  InfosModel impressoras;
  impressoras.linhas = {QStringLiteral("PDF"), QStringLiteral("Name: PDF"), QStringLiteral("\r\n")};
  InfosModel hardware;
  hardware.linhas = {QStringLiteral("Processador"), QStringLiteral("Name: Intel")};
  return std::make_shared<DiagnosticsModel>(
      QStringLiteral("José"), QStringLiteral("ACME"), QStringLiteral("(11) 5555-0000"), QStringLiteral("j@acme.invalid"),
      fim, impressoras, hardware, InfosModel{.endereco = QStringLiteral("127.0.0.1")},
      InfosModel{.endereco = QStringLiteral("127.0.0.1")}, InfosModel{.endereco = QStringLiteral("127.0.0.1")});
}

// A navigator whose result screens are recorded instead of built.
struct Telas {
  // The factory records each RouteSettings and returns a bare QWidget. Tests then read the route
  // name and the arguments the report asked for without building any result screen.
  Navigator nav{nullptr};
  std::vector<RouteSettings> abertas;
  Telas() {
    nav.definirFabrica([this](const RouteSettings& r) {
      abertas.push_back(r);
      return new QWidget;
    });
  }
};

// Each test gets its own temporary base. The report folder is base/cache/Norvale and the archive
// is diagnostics.norvale inside it.
class Relatorio : public fake::ServiceTest {
 protected:
  QTemporaryDir base;
  Telas telas;

  DiagnosticsRoute::Servicos servicos() {
    DiagnosticsRoute::Servicos s;
    s.probe = std::make_shared<fake::FakeProbe>();
    s.pastaBase = base.filePath(QStringLiteral("cache"));
    // The route reaches its navigator through this callback. SemNavegadorNenhumaTelaEAindaZero
    // swaps in one that returns nullptr.
    s.contexto = [this] { return &telas.nav; };
    return s;
  }
  QString norvale() const { return base.filePath(QStringLiteral("cache/Norvale")); }
  QString arquivo() const { return norvale() + QStringLiteral("/diagnostics.norvale"); }

  // A fresh route is built on every call, and the call blocks until geraLogs finishes. Every case
  // here expects 0 even when the upload fails, so each outcome is judged from the recorded screen.
  int gerar(const DiagnosticsModel& run) {
    DiagnosticsRoute rota(servicos());
    return aguardar(rota.geraLogs(run));
  }
};

// kRodape is the closing text appended to both the success message and every error message.
const QString kRodape = QStringLiteral(
    "\r\n\r\nCaso precise de ajuda, entre em contato pelo botão Suporte, disponível na lateral esquerda do aplicativo. "
    "Nossa equipe também poderá contatá-lo se necessário.\r\n\r\nClique em fechar para encerrar o DIAGNÓSTICO.");

}  // namespace

// The gateway file holds its lines and then its summaries, each followed by "\n". Google stopped
// after its start line. Norvale has no lines, so its entry exists but is empty.
TEST_F(Relatorio, ArquivosDoRunNoArquivoEnviadoComOsCamposEmOrdem) {
  auto run = novoRun(QDateTime::currentDateTime());
  run->gateway.linhas = {QStringLiteral("Início do teste de conexão (127.0.0.1)"),
                         QStringLiteral("07/03/2026 14:05:09 - Tempo: 1ms - Situação: Sucesso")};
  run->gateway.resumos = {QStringLiteral("Disparos: 1"), QStringLiteral("\r\n")};
  // Ended before the first report: start line only, no summary.
  run->google.linhas = {QStringLiteral("Início do teste de conexão (127.0.0.1)")};
  run->estatisticasGateway = PingStatisticsModel{};

  EXPECT_EQ(gerar(*run), 0);

  QStringList nomes;
  const auto entradas = lerZip(arquivo(), &nomes);
  // The archive's entry order matches the alphabetical order of the five file names.
  EXPECT_EQ(nomes, (QStringList{"gateway.txt", "google.txt", "hardware.txt", "impressora.txt", "norvale.txt"}));
  for (const auto& [nome, e] : entradas) EXPECT_EQ(e.metodo, ZIP_CM_DEFLATE) << nome.toStdString();
  EXPECT_EQ(entradas.at("gateway.txt").conteudo,
            QStringLiteral("Início do teste de conexão (127.0.0.1)\n07/03/2026 14:05:09 - Tempo: 1ms - Situação: "
                           "Sucesso\nDisparos: 1\n\r\n\n")
                .toUtf8());
  EXPECT_EQ(entradas.at("google.txt").conteudo, QStringLiteral("Início do teste de conexão (127.0.0.1)\n").toUtf8());
  EXPECT_EQ(entradas.at("norvale.txt").conteudo, QByteArray());
  EXPECT_EQ(entradas.at("impressora.txt").conteudo, QByteArray("PDF\nName: PDF\n\r\n\n"));
  EXPECT_EQ(entradas.at("hardware.txt").conteudo, QByteArray("Processador\nName: Intel\n"));
  // Only the archive is left behind: no logs folder remains beside it.
  EXPECT_FALSE(QFileInfo::exists(norvale() + QStringLiteral("/logs")));
  // The Norvale folder must be readable by neither group nor others.
  EXPECT_EQ(QFileInfo(norvale()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

  const auto pedidos = servico.requestsTo("Publico/EnviaDiagnostico");
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& partes = pedidos[0].parts;
  // Seven parts: the six text fields in the order listed, then the archive as a file part.
  ASSERT_EQ(partes.size(), 7u);
  const std::vector<std::string> campos{"chave", "usuario", "empresa", "telefoneContato", "emailContato", "dadosJson"};
  for (size_t i = 0; i < campos.size(); ++i) EXPECT_EQ(partes[i].name, campos[i]);
  EXPECT_EQ(partes[1].content, "José");
  // dadosJson carries the same serialisation that test_diagnostics_model.cpp checks byte for byte.
  EXPECT_EQ(partes[5].content, DataDiagnosticsModel::fromRun(*run).toJson().dump());
  EXPECT_EQ(partes[6].name, "diagnostico");
  EXPECT_EQ(partes[6].filename, "diagnostics.norvale");
  EXPECT_EQ(partes[6].contentType, "application/diagnostics.norvale");
  // The uploaded file has the same bytes as the archive left on disk.
  EXPECT_EQ(QByteArray::fromStdString(partes[6].content), ler(arquivo()));

  ASSERT_EQ(telas.abertas.size(), 1u);
  EXPECT_EQ(telas.abertas[0].name, QStringLiteral("/diagnostico/finalizado"));
  EXPECT_EQ(telas.abertas[0].arguments.value(QStringLiteral("title")).toString(),
            QStringLiteral("Diagnóstico finalizado com sucesso"));
  EXPECT_EQ(telas.abertas[0].arguments.value(QStringLiteral("text")).toString(),
            QStringLiteral("Os dados de conexão foram coletados e enviados para nossa equipe de suporte.") + kRodape);
  EXPECT_EQ(telas.abertas[0].arguments.value(QStringLiteral("error")), QVariant(false));
}

// A stale logs folder, a non-zip file under the archive's name and mode 0755 are planted first.
// The run must replace the archive (five entries, no velho.txt) and set the folder back to 0700.
TEST_F(Relatorio, ArquivoAntigoEPastaDeLogsSubstituidos) {
  QDir().mkpath(norvale() + QStringLiteral("/logs"));
  QFile velho(norvale() + QStringLiteral("/logs/velho.txt"));
  ASSERT_TRUE(velho.open(QIODevice::WriteOnly));
  velho.close();
  QFile antigo(arquivo());
  ASSERT_TRUE(antigo.open(QIODevice::WriteOnly));
  antigo.write("não é um zip");
  antigo.close();
  ::chmod(QFile::encodeName(norvale()).constData(), 0755);

  EXPECT_EQ(gerar(*novoRun(QDateTime::currentDateTime())), 0);
  QStringList nomes;
  lerZip(arquivo(), &nomes);
  EXPECT_EQ(nomes.size(), 5);
  EXPECT_FALSE(nomes.contains(QStringLiteral("velho.txt")));
  struct stat s {};
  ASSERT_EQ(::stat(QFile::encodeName(norvale()).constData(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
}

// The environment timeout is set to 1000 and each case must end within 10 s. The "never answers"
// case, delayed 20 s, can only pass if the wait is cut short.
TEST_F(Relatorio, CadaRespostaDoServicoDaSeuResultado) {
  fake::ScopedEnv prazoCurto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "1000"};
  // A fake service is opened only to learn a port and then destroyed, so that port is closed. The
  // "refused" case points the API URL at it to get a refused connection.
  int portaLivre = 0;
  {
    fake::FakeWebService efemero;
    portaLivre = efemero.port();
  }
  const struct {
    const char* nome;
    int status;
    const char* corpo;
    std::chrono::milliseconds atraso;
    bool recusado;
    bool sucesso;
  } casos[] = {
      {"plain true", 200, "true", {}, false, true},
      {"sucesso true", 200, R"({"sucesso":true})", {}, false, true},
      {"sucesso false", 200, R"({"sucesso":false})", {}, false, false},
      {"status 500", 500, R"({"sucesso":true})", {}, false, false},
      {"not JSON", 200, "<html>ok</html>", {}, false, false},
      {"refused", 200, "true", {}, true, false},
      // Its late "true" would be a success: a failure shows the deadline ended the wait.
      {"never answers", 200, "true", std::chrono::seconds(20), false, false},
  };
  // The recorded screens are cleared for each case, so the ASSERT below counts only this case's
  // result screen.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    telas.abertas.clear();
    fake::ScriptedAnswer a;
    a.status = c.status;
    a.body = c.corpo;
    a.delay = c.atraso;
    servico.script("POST", "Publico/EnviaDiagnostico", a);
    // The URL override lives only for one loop pass, so the cases after "refused" reach the real
    // fake service again.
    std::optional<fake::ScopedEnv> semServidor;
    if (c.recusado) semServidor.emplace("CLOUDNORVALE_API_URL", "http://127.0.0.1:" + std::to_string(portaLivre) + "/api");
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(gerar(*novoRun(QDateTime::currentDateTime())), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
    ASSERT_EQ(telas.abertas.size(), 1u);
    const QVariantMap& arg = telas.abertas[0].arguments;
    // Only the two 200 answers "true" and {"sucesso":true} count as success. A false sucesso,
    // status 500, non-JSON, a refused connection or a timeout all open the error screen.
    EXPECT_EQ(arg.value(QStringLiteral("error")).toBool(), !c.sucesso);
    if (c.sucesso) {
      // The success text must not name the archive's path. The error text must name it so the user
      // can find the file.
      EXPECT_FALSE(arg.value(QStringLiteral("text")).toString().contains(arquivo()));
    } else {
      EXPECT_EQ(arg.value(QStringLiteral("title")).toString(), QStringLiteral("Diagnóstico finalizado com erro"));
      EXPECT_EQ(arg.value(QStringLiteral("text")).toString(),
                QStringLiteral("Ocorreu um erro no envio do e-mail.\r\nO arquivo foi salvo em seu computador na pasta: ") +
                    arquivo() + QStringLiteral(" e deve ser enviado para nossa equipe de suporte.") + kRodape);
      // The archive stays for the user to send by hand.
      EXPECT_EQ(lerZip(arquivo()).size(), 5u);
    }
  }
}

// With no navigator, no screen can open. The upload still happens once and the result is still 0.
TEST_F(Relatorio, SemNavegadorNenhumaTelaEAindaZero) {
  DiagnosticsRoute::Servicos s = servicos();
  s.contexto = [] { return nullptr; };
  DiagnosticsRoute rota(s);
  EXPECT_EQ(aguardar(rota.geraLogs(*novoRun(QDateTime::currentDateTime()))), 0);
  EXPECT_EQ(servico.requestsTo("Publico/EnviaDiagnostico").size(), 1u);
}

// Every refused case must open the error screen and send nothing. The outside file's content must
// stay the same, and the outside folder must still hold only that file.
TEST_F(Relatorio, PastaQueNaoSeGravaOuLinkPlantadoDaoErroSemEnvio) {
  QTemporaryDir fora;
  const QString alvo = fora.filePath(QStringLiteral("precioso.txt"));
  {
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("dados de outra pessoa");
  }
  const auto esperarErro = [&](const char* caso) {
    SCOPED_TRACE(caso);
    telas.abertas.clear();
    EXPECT_EQ(gerar(*novoRun(QDateTime::currentDateTime())), 0);
    ASSERT_EQ(telas.abertas.size(), 1u);
    const QVariantMap& arg = telas.abertas[0].arguments;
    EXPECT_TRUE(arg.value(QStringLiteral("error")).toBool());
    EXPECT_EQ(arg.value(QStringLiteral("title")).toString(), QStringLiteral("Diagnóstico finalizado com erro"));
    EXPECT_TRUE(arg.value(QStringLiteral("text")).toString().startsWith(
        QStringLiteral("Não foi possível gravar os arquivos do diagnóstico na pasta: ") + norvale()))
        << arg.value(QStringLiteral("text")).toString().toStdString();
    EXPECT_TRUE(servico.requestsTo("Publico/EnviaDiagnostico").empty());
    EXPECT_EQ(ler(alvo), QByteArray("dados de outra pessoa"));
    EXPECT_EQ(QDir(fora.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"precioso.txt"});
  };

  // The base is a file: nothing can be created under it (root ignores permission bits).
  {
    // A regular file sits where the cache folder should be, so the Norvale folder cannot be
    // created beneath it.
    QFile f(base.filePath(QStringLiteral("cache")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  esperarErro("base is a file");
  QFile::remove(base.filePath(QStringLiteral("cache")));

  // A link planted as the logs folder: refused before anything is deleted.
  QDir().mkpath(norvale());
  // The logs folder is a link to the outside folder. That folder must not be emptied, which shows
  // the link is refused before any deletion.
  ASSERT_TRUE(QFile::link(fora.path(), norvale() + QStringLiteral("/logs")));
  esperarErro("logs is a link");
  QFile::remove(norvale() + QStringLiteral("/logs"));

  // A link planted as the Norvale folder itself.
  QDir(norvale()).removeRecursively();
  // The Norvale folder itself is a link to the outside folder, and nothing may be written through
  // it.
  ASSERT_TRUE(QFile::link(fora.path(), norvale()));
  esperarErro("Norvale is a link");
  QFile::remove(norvale());

  // A link planted as the archive is replaced, its target left alone.
  QDir().mkpath(norvale());
  // A link in place of the archive is not an error. The link is replaced by a regular archive with
  // five entries, and the file it pointed to keeps its content.
  ASSERT_TRUE(QFile::link(alvo, arquivo()));
  telas.abertas.clear();
  EXPECT_EQ(gerar(*novoRun(QDateTime::currentDateTime())), 0);
  EXPECT_FALSE(QFileInfo(arquivo()).isSymLink());
  EXPECT_EQ(lerZip(arquivo()).size(), 5u);
  EXPECT_EQ(ler(alvo), QByteArray("dados de outra pessoa"));
}

TEST(ZipWriterNomes, NomeNaoAsciiLevaABandeiraUtf8) {
  QTemporaryDir dir;
  const QString fonte = dir.filePath(QStringLiteral("a.txt"));
  {
    QFile f(fonte);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 2000 bytes of 'a' deflate to very little, so the whole archive being under 500 bytes shows
    // compression was used.
    f.write(QByteArray(2000, 'a'));
  }
  const QString caminho = dir.filePath(QStringLiteral("x.zip"));
  ZipWriter z(caminho);
  z.adicionar(QStringLiteral("relatório.txt"), fonte);
  z.fechar();
  const QByteArray bytes = ler(caminho);
  ASSERT_GE(bytes.size(), 30);
  // "PK\x03\x04" is the ZIP local file header signature, so the archive starts with the header of
  // its first entry.
  ASSERT_TRUE(bytes.startsWith("PK\x03\x04"));
  // Bytes 6 and 7 of a local file header are the general purpose flags, in little-endian order.
  // Bit 0x0800 marks the entry name as UTF-8.
  const int bandeiras = static_cast<unsigned char>(bytes[6]) | (static_cast<unsigned char>(bytes[7]) << 8);
  EXPECT_TRUE(bandeiras & 0x0800) << "sem a bandeira UTF-8";
  const auto entradas = lerZip(caminho);
  ASSERT_EQ(entradas.count(QStringLiteral("relatório.txt")), 1u);
  EXPECT_EQ(entradas.at(QStringLiteral("relatório.txt")).metodo, ZIP_CM_DEFLATE);
  EXPECT_LT(bytes.size(), 500);  // compressed

  // An archive never closed leaves nothing behind; a missing source fails at once.
  const QString abandonado = dir.filePath(QStringLiteral("y.zip"));
  {
    // y is never closed: adding a missing source throws ErroApp at once, and leaving the scope
    // without fechar must leave no file at that path.
    ZipWriter y(abandonado);
    y.adicionar(QStringLiteral("a.txt"), fonte);
    EXPECT_THROW(y.adicionar(QStringLiteral("b.txt"), dir.filePath(QStringLiteral("sumiu"))), ErroApp);
  }
  EXPECT_FALSE(QFileInfo::exists(abandonado));
}

// ---- whole runs through the state ----

class RunCompleto : public Relatorio {
 protected:
  // Real PingWorkers with an echo probe pinging every 100 ms. geraLogs runs the same
  // recorded-navigator route and discards its integer result.
  WidgetUpdateRoute::Servicos servicosDoEstado() {
    WidgetUpdateRoute::Servicos s;
    s.initComputePing = [](WidgetUpdateRoute::AlvoPing alvo, ComputesModel c) -> std::shared_ptr<DiagnosticsWorker> {
      PingWorker::Opcoes op;
      op.probe = std::make_shared<PingEchoProbe>();
      op.intervalo = std::chrono::milliseconds(100);
      return std::make_shared<PingWorker>(alvo, std::move(c), op);
    };
    s.geraLogs = [this](std::shared_ptr<DiagnosticsModel> run) -> QCoro::Task<void> {
      DiagnosticsRoute rota(servicos());
      QCoro::Task<int> relatorio = rota.geraLogs(*run);
      co_await relatorio;
    };
    return s;
  }
  // The whole-run tests depend on the system's ping program and are skipped without it.
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) GTEST_SKIP() << "sem o programa ping";
  }
};

TEST_F(RunCompleto, TresWorkersEmLoopbackAteORelatorioEnviado) {
  WidgetUpdateRoute estado(servicosDoEstado());
  // The run ends 800 ms from now, so the workers stop on their own. Each target file must start
  // with its start line, contain at least one success, and end with the end line and the "\r\n"
  // line.
  auto run = novoRun(QDateTime::currentDateTime().addMSecs(800));
  aguardar(estado.setDiagnosticsModel(run));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->etapa == DiagnosticsModel::Finalizado; }, 15000));
  EXPECT_TRUE(run->todosFinalizados());
  ASSERT_TRUE(run->estatisticasGateway && run->estatisticasGoogle && run->estatisticasNorvale);
  EXPECT_GE(run->estatisticasNorvale->totalSucessos, 1);

  const auto pedidos = servico.requestsTo("Publico/EnviaDiagnostico");
  ASSERT_EQ(pedidos.size(), 1u);
  const auto entradas = lerZip(arquivo());
  for (const char* nome : {"gateway.txt", "google.txt", "norvale.txt"}) {
    SCOPED_TRACE(nome);
    const QString texto = QString::fromUtf8(entradas.at(QString::fromLatin1(nome)).conteudo);
    EXPECT_TRUE(texto.startsWith(QStringLiteral("Início do teste de conexão (127.0.0.1)\n")));
    EXPECT_TRUE(texto.contains(QStringLiteral("ms - Situação: Sucesso\n")));
    EXPECT_TRUE(texto.endsWith(QStringLiteral("Fim do teste de conexão.\n\r\n\n")));
  }
  // Part 6 is the archive, and it must equal the file on disk.
  EXPECT_EQ(QByteArray::fromStdString(pedidos[0].parts.at(6).content), ler(arquivo()));
  ASSERT_EQ(telas.abertas.size(), 1u);
  EXPECT_FALSE(telas.abertas[0].arguments.value(QStringLiteral("error")).toBool());
}

// The end is an hour away, so only finisihDiagnosticsModel can stop the run. The test first waits
// for at least two lines (the start line and one ping) on Norvale and the gateway.
TEST_F(RunCompleto, FimAntecipadoParaOsWorkersERelata) {
  WidgetUpdateRoute estado(servicosDoEstado());
  auto run = novoRun(QDateTime::currentDateTime().addSecs(3600));
  aguardar(estado.setDiagnosticsModel(run));
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->norvale.linhas.size() >= 2 && run->gateway.linhas.size() >= 2; }, 10000));
  const auto inicio = std::chrono::steady_clock::now();
  estado.finisihDiagnosticsModel();
  // The call must return within 1 s, leaving the run in Relatando while the report goes on
  // asynchronously.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(1));
  EXPECT_EQ(run->etapa, DiagnosticsModel::Relatando);
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->etapa == DiagnosticsModel::Finalizado; }, 15000));
  const qsizetype linhas = run->norvale.linhas.size();
  // After Finalizado the Norvale line count must stay the same over 300 ms, which shows its worker
  // was killed.
  QTest::qWait(300);  // a killed worker sends nothing more
  EXPECT_EQ(run->norvale.linhas.size(), linhas);
  const auto entradas = lerZip(arquivo());
  EXPECT_EQ(entradas.size(), 5u);
  EXPECT_EQ(servico.requestsTo("Publico/EnviaDiagnostico").size(), 1u);
}

// The archive's writer is a module loaded on first use: one that cannot be loaded, or lacks
// what is asked of it, names itself and the loader's reason.
TEST(Modulos, ModuloAusenteOuIncompletoDaErroClaro) {
  struct Caso {
    const char* arquivo;
    const char* simbolo;
    QString inicio;
  };
  // The first case names a library that is not there. The second names a real library and a symbol
  // it lacks. Each error must start with its prefix and continue with the loader's reason.
  const Caso casos[] = {
      {"libcloudnorvale_ausente.so", "cloudnorvale_zip_api",
       QStringLiteral("Não foi possível carregar o módulo libcloudnorvale_ausente.so: ")},
      {"libcloudnorvale_zip.so", "cloudnorvale_nada", QStringLiteral("Módulo libcloudnorvale_zip.so sem cloudnorvale_nada: ")},
  };
  for (const Caso& c : casos) {
    try {
      // If simbolo does not throw, the next line records a failure for that case.
      Modulo::simbolo(c.arquivo, c.simbolo);
      ADD_FAILURE() << c.arquivo << " " << c.simbolo;
    } catch (const ErroApp& e) {
      EXPECT_TRUE(e.mensagem().startsWith(c.inicio)) << e.mensagem().toStdString();
      EXPECT_GT(e.mensagem().size(), c.inicio.size()) << "no reason given";
    }
  }
  // The module itself is found from the tests' folder as from the program's.
  EXPECT_NE(Modulo::simbolo("libcloudnorvale_zip.so", "cloudnorvale_zip_api"), nullptr);
}
