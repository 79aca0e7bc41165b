// Signed downloads: the signature gate over programs signed by a CA made here, the support
// tool and the update through the fake service, and the trust-anchor setting.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "controllers/versao_app_controller.h"
#include "infra/settings.h"
#include "aguardar.h"
#include "memory_secure_store.h"
#include "platform/linux/openssl_signature_verifier.h"
#include "platform/linux/qprocess_runner.h"
#include "platform/private_folder.h"
#include "routes/acesso_remoto_route.h"
#include "routes/app_version_route.h"
#include "service_test.h"
#include "signing_fixture.h"

// Every file removal of this program, with whether the interface thread (the process's first)
// made it: the app's code calls unlink, whose definition here comes before the C library's.
struct Remocao {
  // The path passed to unlink, copied into the string when the record is made.
  std::string caminho;
  // True when the removing thread's kernel id equals the process id, which on Linux holds only for
  // the first thread.
  bool daJanela;
};
// Function-local statics are built on their first call, and that build is thread-safe in C++11, so
// the first removal from any thread finds the lock and the list ready.
std::mutex& travaRemocoes() {
  static std::mutex m;
  return m;
}
std::vector<Remocao>& remocoes() {
  static std::vector<Remocao> r;
  return r;
}

// Because it is defined in the test program, this unlink is used instead of the C library's for
// calls from the app code linked into it; it records each call, then hands the call on to the
// library's definition.
extern "C" int unlink(const char* caminho) {
  using Unlink = int (*)(const char*);
  // dlsym with RTLD_NEXT finds the next unlink after this one in lookup order; the static does
  // that lookup once, on the first removal.
  static const Unlink real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
  {
    std::lock_guard<std::mutex> trava(travaRemocoes());
    // SYS_gettid gives the calling thread's kernel id; only the main thread's id equals getpid().
    remocoes().push_back({caminho, ::syscall(SYS_gettid) == ::getpid()});
  }
  // The real removal runs after the lock is released, so other threads' records do not wait on the
  // file system; its return value goes back to the caller unchanged.
  return real(caminho);
}

using fake::erroDe;
using fake::TestCertificate;

namespace {

// The two texts the route reports: the download failed, or the file could not be run, either
// because the check refused it or because it failed to start.
const QString kErroExecutar = QString::fromUtf8(DownloadVerifyRun::kErroExecutar);
const QString kErroBaixar = QString::fromUtf8(DownloadVerifyRun::kErroBaixar);

// One CA for the whole program: the trusted one, and an outsider with a signer of its own.
struct Certificados {
  // The single trust anchor; SetUp writes its PEM as the whole anchors file.
  TestCertificate ca{"CloudNorvale Test CA"};
  TestCertificate assinante{"CloudNorvale Test Signer", ca, TestCertificate::Uso::Codigo};
  // Has no extended key usage at all; the first test expects its signatures to be accepted.
  TestCertificate semEku{"CloudNorvale Test Signer (no EKU)", ca, TestCertificate::Uso::Livre};
  // Issued by the trusted CA, but for server use; signatures made with it are refused.
  TestCertificate servidor{"CloudNorvale Test Server", ca, TestCertificate::Uso::Servidor};
  // Signed under the trusted CA but outside its validity window, so it is refused even though its
  // chain is good.
  TestCertificate vencido{"CloudNorvale Test Signer (expired)", ca, TestCertificate::Uso::Codigo, -30, -1};
  TestCertificate futuro{"CloudNorvale Test Signer (not yet valid)", ca, TestCertificate::Uso::Codigo, 2, 30};
  // A self-signed CA absent from the anchors, and a signer under it; both must be refused.
  TestCertificate outraCa{"Other CA"};
  TestCertificate estranho{"Other Signer", outraCa, TestCertificate::Uso::Codigo};
};

// Built once on first use and shared by every test, so the anchors each SetUp writes always name
// the CA that signed the served programs.
Certificados& certificados() {
  static Certificados c;
  return c;
}

// Each test gets a temporary folder holding the private folder and the anchors file, both reached
// through environment variables, plus the fake service from fake::ServiceTest.
class ProgramasAssinados : public fake::ServiceTest {
 protected:
  // Declared before the two ScopedEnv members, which read its path. Members are built in
  // declaration order and destroyed in reverse, so the variables are restored before the folder
  // goes.
  QTemporaryDir dir;
  fake::ScopedEnv privada{"CLOUDNORVALE_PRIVATE_DIR", (dir.path() + QStringLiteral("/privada")).toStdString()};
  fake::ScopedEnv ancoras{"CLOUDNORVALE_TRUST_ANCHORS", (dir.path() + QStringLiteral("/anchors.pem")).toStdString()};

  // Writes the trusted CA as the only anchor before each test; tests that need other anchors
  // overwrite or remove the file.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.path() + QStringLiteral("/anchors.pem"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(certificados().ca.pem()));
  }

  // The file the served program appends to; if it is absent, nothing ran.
  QString marcador() const { return dir.path() + QStringLiteral("/marcador"); }
  // A program that appends its path and its arguments to the marker file at each run.
  std::string programa() const {
    // Each run adds two lines: $0, the path it was run from, then the argument count and each
    // argument, every one followed by a bar. No arguments give 0|, and one /VERYSILENT gives
    // 1|/VERYSILENT|; the final echo ends that line.
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + marcador().toStdString() +
           "'\nprintf '%s|' \"$#\" \"$@\" >> '" + marcador().toStdString() + "'\necho >> '" +
           marcador().toStdString() + "'\n";
  }
  QStringList execucoes() const {
    QFile f(marcador());
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Empty lines are dropped, so one run is exactly two entries, and a missing or empty marker
    // gives none.
    QStringList linhas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return linhas;
  }
  QStringList restosPrivados() const {
    // Hidden entries are listed too, so a leftover dot file in the private folder also fails the
    // emptiness checks.
    return QDir(dir.path() + QStringLiteral("/privada")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }
  void servir(const std::string& caminho, const std::string& corpo, int status = 200,
              const std::string& tipo = "application/octet-stream") {
    fake::ScriptedAnswer a;
    a.status = status;
    a.contentType = tipo;
    a.body = corpo;
    // Scripts the fake service's GET answer for the path; tests script the same path again before
    // a case that needs another body.
    servico.script("GET", caminho, a);
  }
  QString endereco(const std::string& caminho) const {
    // Loopback URL on the port the fake service reports.
    return QString::fromStdString("http://127.0.0.1:" + std::to_string(servico.port()) + caminho);
  }
};

// Tampers with an envelope by flipping bit 0x20 of the first byte where trecho starts, which swaps
// the case of an ASCII letter: the p of printf (0x70) becomes P (0x50). An empty result means
// trecho was not found.
std::string adulterado(std::string der, const std::string& trecho) {
  const size_t pos = der.find(trecho);
  if (pos == std::string::npos) return {};
  der[pos] = static_cast<char>(der[pos] ^ 0x20);
  return der;
}

TEST_F(ProgramasAssinados, OnlyAProgramSignedUnderTheAnchorsRuns) {
  Certificados& c = certificados();
  const std::string prog = programa();
  // Long enough for a streaming signer to cut it in pieces (it writes what it reads, 4 KiB at a time).
  const std::string longo = prog + "#" + std::string(10000, 'x') + "\n";
  // executa says whether the route must run the program, seen as no error and two marker lines.
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
    bool executa;
  };
  // The HTTP status does not decide the outcome: a signed body served with 500 still runs, while
  // an unsigned or tampered one served with 200 does not. A signer with no extended key usage
  // passes. A server-only signer, an expired one, one not yet valid, or one chaining to another CA
  // fails.
  const Caso casos[] = {
      {"signed", fake::assinar(c.assinante, prog), 200, true},
      {"signed, streamed (indefinite lengths, the program in pieces)", fake::assinarEmPedacos(c.assinante, longo), 200,
       true},
      {"streamed, tampered program", adulterado(fake::assinarEmPedacos(c.assinante, longo), "printf"), 200, false},
      {"streamed, truncated", fake::assinarEmPedacos(c.assinante, longo).substr(0, 6000), 200, false},
      {"signed, no extended key usage", fake::assinar(c.semEku, prog), 200, true},
      {"signed served with an error status", fake::assinar(c.assinante, prog), 500, true},
      {"unsigned program", prog, 200, false},
      {"tampered program", adulterado(fake::assinar(c.assinante, prog), "printf"), 200, false},
      {"signer of another CA", fake::assinar(c.estranho, prog), 200, false},
      {"self-signed CA outside the anchors", fake::assinar(c.outraCa, prog), 200, false},
      {"expired signer", fake::assinar(c.vencido, prog), 200, false},
      {"signer not valid yet", fake::assinar(c.futuro, prog), 200, false},
      {"server certificate", fake::assinar(c.servidor, prog), 200, false},
      {"error page", "<html><body>404 Not Found</body></html>", 404, false},
      {"empty body", "", 200, false},
      {"truncated envelope", fake::assinar(c.assinante, prog).substr(0, 200), 200, false},
  };
  // Indices 2 and 7 are the tampered cases; an empty body there would mean printf was not found,
  // and the case would then test an empty body instead.
  ASSERT_FALSE(casos[2].corpo.empty());  // the program's text was found inside the envelopes
  ASSERT_FALSE(casos[7].corpo.empty());
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The marker is removed first, so each case counts only its own runs.
    QFile::remove(marcador());
    servir("/ferramenta", caso.corpo, caso.status, caso.status == 404 ? "text/html" : "application/octet-stream");
    AcessoRemotoRoute rota;
    AcessoRemoto ferramenta{QStringLiteral("analista"), endereco("/ferramenta")};
    const QString erro = erroDe(rota.processRun(ferramenta));
    // The helper's text for success is <sem erro>; any refusal must give the run error.
    EXPECT_EQ(erro, caso.executa ? QStringLiteral("<sem erro>") : kErroExecutar);
    // Two lines mean the program ran exactly once.
    EXPECT_EQ(execucoes().size(), caso.executa ? 2 : 0) << execucoes().join(QLatin1Char('\n')).toStdString();
    // Whether the program ran or was refused, nothing is left in the private folder.
    EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(QLatin1Char(' ')).toStdString();
  }
}

// None of these anchors files yields a usable certificate: one is empty, one holds only a comment,
// and one has a PEM block whose body is no certificate. So even a correctly signed program is
// refused. Then the file is removed altogether, with the same result.
TEST_F(ProgramasAssinados, NothingRunsWithoutAnchors) {
  servir("/ferramenta", fake::assinar(certificados().assinante, programa()));
  for (const char* conteudo : {"", "# no certificate here\n", "-----BEGIN CERTIFICATE-----\nxx\n-----END CERTIFICATE-----\n"}) {
    SCOPED_TRACE(conteudo);
    QFile f(dir.path() + QStringLiteral("/anchors.pem"));
    // Truncate replaces the CA that SetUp wrote.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(conteudo);
    f.close();
    AcessoRemotoRoute rota;
    EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("a"), endereco("/ferramenta")})), kErroExecutar);
    EXPECT_TRUE(execucoes().isEmpty());
  }
  QFile::remove(dir.path() + QStringLiteral("/anchors.pem"));
  AcessoRemotoRoute rota;
  EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("a"), endereco("/ferramenta")})), kErroExecutar);
  EXPECT_TRUE(execucoes().isEmpty());
}

// nomeArquivo builds CloudNorvale_<user>.exe after dropping path separators and the characters : <
// > | " ? *. Dots stay, so ../.. keeps its four dots and gives CloudNorvale_.....exe, a plain name
// with no separator.
TEST_F(ProgramasAssinados, ToolNameStaysInsideItsFolder) {
  servir("/ferramenta", fake::assinar(certificados().assinante, programa()));
  const QString base = QFileInfo(dir.path() + QStringLiteral("/privada")).absoluteFilePath();
  struct Caso {
    const char* usuario;
    const char* nome;
  };
  for (const Caso& caso : {Caso{"joao", "CloudNorvale_joao.exe"}, Caso{"../..", "CloudNorvale_.....exe"},
                           Caso{"a/b", "CloudNorvale_ab.exe"}, Caso{"a\\b", "CloudNorvale_ab.exe"},
                           Caso{"x:<y>|\"z\"?*", "CloudNorvale_xyz.exe"}}) {
    SCOPED_TRACE(caso.usuario);
    QFile::remove(marcador());
    const AcessoRemoto ferramenta{QString::fromUtf8(caso.usuario), endereco("/ferramenta")};
    EXPECT_EQ(AcessoRemotoRoute::nomeArquivo(ferramenta), QString::fromUtf8(caso.nome));
    AcessoRemotoRoute rota;
    ASSERT_EQ(erroDe(rota.processRun(ferramenta)), QStringLiteral("<sem erro>"));
    ASSERT_EQ(execucoes().size(), 2);
    // The program's first marker line is its own path, which shows where it really ran.
    const QFileInfo executado(execucoes().at(0));
    EXPECT_EQ(executado.fileName(), QString::fromUtf8(caso.nome));
    // The program sits one folder below the private folder: the parent of its folder is the base.
    EXPECT_EQ(QFileInfo(executado.absolutePath()).absolutePath(), base);
    EXPECT_EQ(execucoes().at(1), QStringLiteral("0|"));  // a tool gets no arguments
  }
}

TEST_F(ProgramasAssinados, DownloadFailures) {
  AcessoRemotoRoute rota;
  // With no URL, an empty URL or nothing listening, the route reports the download error and runs
  // nothing.
  EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("a"), std::nullopt})), kErroBaixar);
  EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("a"), QString()})), kErroBaixar);
  // Nothing listens on port 1 of loopback.
  EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1/x")})),
            kErroBaixar);
  EXPECT_TRUE(execucoes().isEmpty());
}

TEST_F(ProgramasAssinados, AProgramThatCannotStartFailsAndIsRemoved) {
  // Signed, but not a program this system can start.
  servir("/ferramenta", fake::assinar(certificados().assinante, std::string("\x7f" "ELF\x01\x01garbage", 14)));
  AcessoRemotoRoute rota;
  // A failed start reports the same error as a refused signature.
  EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("a"), endereco("/ferramenta")})), kErroExecutar);
  // The file that failed to start is removed as well.
  EXPECT_TRUE(restosPrivados().isEmpty());
}

// Every pass of the event loop made 30 ms slower, as on a loaded machine: a child that ends at
// once has started and ended before the loop comes back to the one who waits for its start.
class LacoLento {
 public:
  // awake is emitted each time the thread's event dispatcher wakes; the lambda sleeps 30 ms on
  // that same thread, slowing every pass of the loop.
  LacoLento()
      : _ligacao(QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); })) {}
  // Disconnecting on destruction returns the loop to full speed for later tests.
  ~LacoLento() { QObject::disconnect(_ligacao); }
  // Not copyable, so a single object owns the connection and disconnects it once.
  LacoLento(const LacoLento&) = delete;
  LacoLento& operator=(const LacoLento&) = delete;

 private:
  QMetaObject::Connection _ligacao;
};

// QProcessRunner must report a child that ran as started and ended, with its exit code, even when
// the slow loop looks at it only after it has ended; a missing program is neither started nor
// ended, and its code is -1.
TEST(ProgramaQueTerminaLogo, StartedMeansItRanWhateverItsStateWhenTheWaitResumes) {
  LacoLento lento;
  struct Caso {
    const char* nome;
    QString programa;
    QStringList argumentos;
    ProcessRunner::Resultado esperado;
  };
  const Caso casos[] = {
      {"ends at once", QStringLiteral("/bin/true"), {}, {true, true, 0}},
      {"ends at once with a code", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")},
       {true, true, 3}},
      {"missing program", QStringLiteral("/nonexistent/cloudnorvale-test"), {}, {false, false, -1}},
  };
  QProcessRunner runner;
  for (const Caso& caso : casos) {
    // Three runs per case, because the outcome depends on timing.
    for (int vez = 0; vez < 3; ++vez) {
      SCOPED_TRACE(::testing::Message() << caso.nome << ", run " << vez);
      const ProcessRunner::Resultado r = aguardar(runner.run(caso.programa, caso.argumentos, {}, {}));
      EXPECT_EQ(r.iniciou, caso.esperado.iniciou);
      EXPECT_EQ(r.terminou, caso.esperado.terminou);
      EXPECT_EQ(r.codigoSaida, caso.esperado.codigoSaida);
    }
  }
}

// On the slow loop the tool script ends before the route sees it start; the run must still count
// as a success, and its files must still be removed.
TEST_F(ProgramasAssinados, AToolThatEndsAtOnceRanOnASlowLoop) {
  LacoLento lento;
  servir("/ferramenta", fake::assinar(certificados().assinante, programa()));
  for (int vez = 0; vez < 3; ++vez) {
    SCOPED_TRACE(vez);
    QFile::remove(marcador());
    AcessoRemotoRoute rota;
    EXPECT_EQ(erroDe(rota.processRun(AcessoRemoto{QStringLiteral("joao"), endereco("/ferramenta")})),
              QStringLiteral("<sem erro>"));
    EXPECT_EQ(execucoes().size(), 2);
    EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(QLatin1Char(' ')).toStdString();
  }
}

// The clean-up at start-up of a second instance of the app meets the first one's download.
TEST_F(ProgramasAssinados, TheStartUpCleanUpLeavesAFolderInUseAlone) {
  // Writes one byte and reports whether both the open and the write worked.
  const auto escrever = [](const QString& arquivo) {
    QFile f(arquivo);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
  };
  // A subfolder made by novaSubpasta, holding a file, stands for the running instance's download.
  const QString emUso = PrivateFolder::novaSubpasta(QStringLiteral("recebido")) + QStringLiteral("/instalador.exe");
  ASSERT_TRUE(escrever(emUso));
  const QString base = dir.path() + QStringLiteral("/privada");
  // A folder made by hand, not through novaSubpasta, stands for an old leftover.
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/programa-velho1")));
  ASSERT_TRUE(escrever(base + QStringLiteral("/programa-velho1/CloudNorvale_a.exe")));
  // removerRestos must delete the old folder and keep the one in use.
  PrivateFolder::removerRestos();
  EXPECT_TRUE(QFile::exists(emUso));
  EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/programa-velho1")));
  // Once its run removes it, it is gone with its folder.
  EXPECT_TRUE(PrivateFolder::removerComPasta(emUso));
  // Removing the file together with its folder leaves the private folder empty.
  EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(QLatin1Char(' ')).toStdString();
}

// Dots in the version become underscores, other characters such as / are dropped, and an empty
// version adds nothing: 3.2.1 gives CloudNorvale3_2_1.exe, and ../3.2 gives CloudNorvale__3_2.exe.
TEST(NomeInstalador, VersionNumberBecomesAFileName) {
  for (const auto& [versao, nome] : {std::pair{"3.2.1", "CloudNorvale3_2_1.exe"}, std::pair{"10", "CloudNorvale10.exe"},
                                     std::pair{"../3.2", "CloudNorvale__3_2.exe"}, std::pair{"", "CloudNorvale.exe"}}) {
    EXPECT_EQ(AppVersionRoute::nomeArquivo(ArquivoVersao{QString::fromUtf8(versao), {}}), QString::fromUtf8(nome))
        << versao;
  }
}

// Only a reply with sucesso true and an objeto holding a version leads to an install; in every
// case verificaVersaoCloud itself reports no error.
TEST_F(ProgramasAssinados, UpdateRunsOnlyWhenTheServiceOffersAVersion) {
  servir("/instalador", fake::assinar(certificados().assinante, programa()));
  const std::string arquivo = R"({"numeroVersao":"3.2.1","urlDownload":")" + endereco("/instalador").toStdString() + "\"}";
  struct Caso {
    const char* nome;
    std::string corpo;
    bool instala;
  };
  const Caso casos[] = {
      {"sucesso true without objeto", R"({"sucesso":true})", false},
      {"sucesso false with objeto", R"({"sucesso":false,"objeto":)" + arquivo + "}", false},
      {"sucesso true with objeto", R"({"sucesso":true,"objeto":)" + arquivo + "}", true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    QFile::remove(marcador());
    // Scripts the service's reply to the version check for this case.
    responder("POST", "Servidor/VerificaVersaoCloud", caso.corpo);
    MemorySecureStore store;
    VersaoAppController controller(AppVersionRoute::procedimento(), store);
    EXPECT_EQ(erroDe(controller.verificaVersaoCloud()), QStringLiteral("<sem erro>"));
    if (caso.instala) {
      ASSERT_EQ(execucoes().size(), 2);
      EXPECT_EQ(QFileInfo(execucoes().at(0)).fileName(), QStringLiteral("CloudNorvale3_2_1.exe"));
      // The installer runs with the single argument /VERYSILENT.
      EXPECT_EQ(execucoes().at(1), QStringLiteral("1|/VERYSILENT|"));
    } else {
      EXPECT_TRUE(execucoes().isEmpty());
    }
    // After the run, the installer and its folder are removed too.
    EXPECT_TRUE(restosPrivados().isEmpty());
  }
}

// The 503 page is downloaded like any other body, and it is the signature check that refuses it,
// so the error is the run error, not the download error.
TEST_F(ProgramasAssinados, UpdateFromAnErrorPageRunsNothing) {
  servir("/instalador", "<html>Service Unavailable</html>", 503, "text/html");
  const std::string arquivo = R"({"numeroVersao":"3.2.1","urlDownload":")" + endereco("/instalador").toStdString() + "\"}";
  responder("POST", "Servidor/VerificaVersaoCloud", R"({"sucesso":true,"objeto":)" + arquivo + "}");
  MemorySecureStore store;
  VersaoAppController controller(AppVersionRoute::procedimento(), store);
  EXPECT_EQ(erroDe(controller.verificaVersaoCloud()), kErroExecutar);
  EXPECT_TRUE(execucoes().isEmpty());
  EXPECT_TRUE(restosPrivados().isEmpty());
}

// A download and the program it held are removed off the interface thread, whatever the end: a
// program that ran, one refused by the check, a download the deadline cut.
TEST_F(ProgramasAssinados, DownloadsAndProgramsAreRemovedOffTheInterfaceThread) {
  // More than 1 MiB, so the download takes many reads and removing it is real work.
  const std::string grande = programa() + "#" + std::string(1 << 20, 'x') + "\n";
  fake::ScriptedAnswer gotejando;
  gotejando.contentType = "application/octet-stream";
  gotejando.body = std::string(4096, 'x');
  // 4096 bytes sent with 5 ms between pieces, slowly enough that the 1000 ms deadline below cuts
  // the download.
  gotejando.dripInterval = std::chrono::milliseconds(5);
  servico.script("GET", "/lenta", gotejando);
  struct Caso {
    const char* nome;
    std::string corpo;  // empty: the dripping one
    QString erro;
  };
  const Caso casos[] = {
      {"a program that ran", fake::assinar(certificados().assinante, grande), QStringLiteral("<sem erro>")},
      {"a program refused by the check", grande, kErroExecutar},
      {"a download the deadline cut", "", kErroBaixar},
  };
  // Set before the loop, so every route built below gets the short deadline.
  fake::ScopedEnv curto{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "1000"};
  const QString pasta = QFileInfo(dir.path() + QStringLiteral("/privada")).absoluteFilePath();
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The dripping case leaves /ferramenta as the case before scripted it, but asks for /lenta
    // instead.
    if (!caso.corpo.empty()) servir("/ferramenta", caso.corpo);
    {
      std::lock_guard<std::mutex> trava(travaRemocoes());
      // Cleared under the lock, since the app's removals can come from other threads.
      remocoes().clear();
    }
    AcessoRemotoRoute rota;
    const AcessoRemoto ferramenta{QStringLiteral("analista"), endereco(caso.corpo.empty() ? "/lenta" : "/ferramenta")};
    EXPECT_EQ(erroDe(rota.processRun(ferramenta)), caso.erro);
    EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(QLatin1Char(' ')).toStdString();
    // Held through the checks, so no removal is added while the list is read.
    std::lock_guard<std::mutex> trava(travaRemocoes());
    int daPasta = 0;
    for (const Remocao& r : remocoes()) {
      // Only removals inside the private folder are judged; removals of the test's own files, such
      // as the marker, are not.
      if (!QString::fromStdString(r.caminho).startsWith(pasta)) continue;
      ++daPasta;
      EXPECT_FALSE(r.daJanela) << r.caminho << " was removed by the interface thread";
    }
    // At least one removal must be seen, so a case where the hook caught no call cannot pass
    // without checking anything.
    EXPECT_GT(daPasta, 0) << "no removal in the private folder was seen";
  }
}

// A relative anchors path is joined to the running program's folder, while an absolute one is used
// as it is; the second ScopedEnv overrides the first while both are alive.
TEST(AncorasDeConfianca, RelativePathIsTakenFromTheProgramFolder) {
  fake::ScopedEnv relativo("CLOUDNORVALE_TRUST_ANCHORS", "trust/anchors.pem");
  EXPECT_EQ(Settings::trustAnchors(), QCoreApplication::applicationDirPath() + QStringLiteral("/trust/anchors.pem"));
  fake::ScopedEnv absoluto("CLOUDNORVALE_TRUST_ANCHORS", "/etc/cloudnorvale/anchors.pem");
  EXPECT_EQ(Settings::trustAnchors(), QStringLiteral("/etc/cloudnorvale/anchors.pem"));
}

}  // namespace
