/*
 * Tests the process-wide session log RegistroLog, the secret masking in MascaraSegredos, and the
 * masking of console output. The pure formatters (formatarLinha, compactarStack, nivelLogTag) are
 * checked by table with no file involved. The fixture sets XDG_DATA_HOME to a temporary folder and
 * the application name to "cloudnorvale", and expects the log at a fixed path under them. The log
 * writes only when ativo is on and inicializar has run; fechar deletes the file; records from
 * other threads are written once the event loop runs. Because the log instance and the mask list
 * are shared by every test in the process, each test resets them when done.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "aguardar.h"
#include "infra/async.h"
#include "infra/console.h"
#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "infra/registro_log.h"

namespace {

// Each test gets its own data folder and leaves the one log instance closed and off.
class RegistroLogTest : public ::testing::Test {
 protected:
  // The log starts switched off, so only tests that call abrir or set ativo create a file.
  void SetUp() override {
    ASSERT_TRUE(_home.isValid());
    qputenv("XDG_DATA_HOME", _home.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
    log().ativo = false;
  }
  // fechar also deletes the file; secrets registered by the test are forgotten so they do not mask
  // later tests.
  void TearDown() override {
    aguardar(log().fechar());
    log().ativo = false;
    MascaraSegredos::esquecerTodos();
  }
  static RegistroLog& log() { return RegistroLog::instancia(); }
  QString caminho() const { return _home.path() + QStringLiteral("/cloudnorvale/logs/astrel 3.log"); }
  QStringList linhas() const {
    QFile f(caminho());
    if (!f.open(QIODevice::ReadOnly)) return {};
    // The final newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and "", and the
    // "" is dropped.
    QStringList l = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
  }
  // ativo must be on before inicializar; with it off, inicializar creates nothing (see
  // OffWritesNothingAndHasNoPath).
  void abrir() {
    log().ativo = true;
    aguardar(log().inicializar());
  }

  QTemporaryDir _home;
};

// The stamp "yyyy-MM-dd hh:mm:ss.zzz" is 23 characters; with the following space it is 24, which
// is why LineTable compares from mid(24), starting at the level tag.
const QRegularExpression kPrefixo(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(DBG|INF|WRN|ERR)\] )"));

QString semPrefixo(const QString& linha) {
  QString l = linha;
  l.remove(kPrefixo);
  return l;
}

TEST(RegistroLogFormat, LineTable) {
  struct Caso {
    const char* nome;
    NivelLog nivel;
    std::optional<DadosLog> dados;
    std::optional<QString> excecao;
    std::optional<QString> stack;
    QString esperado;  // after the time stamp
  };
  // Data is compact JSON in insertion order, so "z" comes before "a". The parts follow in the
  // order dados, excecao, stack, with the stack's newlines turned into " | ". A map holding a
  // QPoint has no JSON form and is written in a plain-text form instead.
  const Caso casos[] = {
      {"message only", NivelLog::info, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("[INF] abc\n")},
      {"with data, keys in insertion order", NivelLog::info,
       DadosLog{{QStringLiteral("z"), 1}, {QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("l"), QStringList{QStringLiteral("p")}}},
       std::nullopt, std::nullopt, QStringLiteral("[INF] abc | dados={\"z\":1,\"a\":\"x\",\"l\":[\"p\"]}\n")},
      {"all three parts in order", NivelLog::error, DadosLog{{QStringLiteral("k"), true}}, QStringLiteral("falhou"),
       QStringLiteral("f1\nf2"), QStringLiteral("[ERR] abc | dados={\"k\":true} | excecao=falhou | stack=f1 | f2\n")},
      {"error without data", NivelLog::error, std::nullopt, QStringLiteral("e"), QStringLiteral("s"),
       QStringLiteral("[ERR] abc | excecao=e | stack=s\n")},
      {"map without a JSON form falls back to plain text", NivelLog::info,
       DadosLog{{QStringLiteral("n"), 2}, {QStringLiteral("p"), QVariant::fromValue(QPoint(1, 2))}}, std::nullopt, std::nullopt,
       QStringLiteral("[INF] abc | dados={n: 2, p: Instance of 'QPoint'}\n")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString linha = RegistroLog::formatarLinha(c.nivel, QStringLiteral("abc"), c.dados, c.excecao, c.stack);
    ASSERT_TRUE(kPrefixo.match(linha).hasMatch()) << linha.toStdString();
    EXPECT_EQ(linha.mid(24), c.esperado);
  }
}

TEST(RegistroLogFormat, StackCompaction) {
  QStringList dez;
  for (int i = 1; i <= 10; ++i) dez << QStringLiteral("l%1").arg(i);
  // Ten lines and a final line feed are eleven pieces: six stay, five are counted.
  EXPECT_EQ(RegistroLog::compactarStack(dez.join(QLatin1Char('\n')) + QLatin1Char('\n')),
            QStringLiteral("l1 | l2 | l3 | l4 | l5 | l6 | ... (5 mais)"));
  // Exactly six pieces are all kept, with no count; an empty stack stays empty.
  EXPECT_EQ(RegistroLog::compactarStack(QStringLiteral("a\nb\nc\nd\ne\nf")), QStringLiteral("a | b | c | d | e | f"));
  EXPECT_EQ(RegistroLog::compactarStack(QString()), QString());
}

TEST(RegistroLogFormat, Levels) {
  EXPECT_EQ(nivelLogTag(NivelLog::debug), QStringLiteral("DBG"));
  EXPECT_EQ(nivelLogTag(NivelLog::warning), QStringLiteral("WRN"));
}

TEST_F(RegistroLogTest, OffWritesNothingAndHasNoPath) {
  // inicializar with ativo off creates neither the file nor the application's data folder.
  aguardar(log().inicializar());
  log().info(QStringLiteral("nada"));
  EXPECT_FALSE(QFile::exists(caminho()));
  EXPECT_FALSE(QDir(_home.path() + QStringLiteral("/cloudnorvale")).exists());
  EXPECT_FALSE(aguardar(log().caminhoLogAtual()).has_value());
}

TEST_F(RegistroLogTest, HeaderOnceThenRecords) {
  abrir();
  aguardar(log().inicializar());  // a second call while open writes no second header
  log().info(QStringLiteral("um"), DadosLog{{QStringLiteral("a"), 1}});
  log().erro(QStringLiteral("dois"), QStringLiteral("e"), QStringLiteral("s1\ns2"));
  const QStringList l = linhas();
  // The header plus two records; a second header from the repeated inicializar would make four
  // lines.
  ASSERT_EQ(l.size(), 3);
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^===== INÍCIO SESSÃO \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} =====$)"))
                  .match(l[0]).hasMatch())
      << l[0].toStdString();
  EXPECT_EQ(semPrefixo(l[1]), QStringLiteral("um | dados={\"a\":1}"));
  EXPECT_EQ(semPrefixo(l[2]), QStringLiteral("dois | excecao=e | stack=s1 | s2"));
  EXPECT_EQ(aguardar(log().caminhoLogAtual()), QFileInfo(caminho()).absoluteFilePath());
}

// The first arquivoAtual fixes the path: a second call returns the same one, and caminhoLogAtual
// then has a value.
TEST_F(RegistroLogTest, AskingForTheFileLeavesItKnown) {
  abrir();
  const QString primeiro = aguardar(log().arquivoAtual());
  EXPECT_EQ(QFileInfo(primeiro).absoluteFilePath(), QFileInfo(caminho()).absoluteFilePath());
  EXPECT_EQ(aguardar(log().arquivoAtual()), primeiro);
  EXPECT_TRUE(aguardar(log().caminhoLogAtual()).has_value());
}

TEST_F(RegistroLogTest, ErrorWithoutAStackHasNoStackPart) {
  abrir();
  // An empty stack leaves out the stack part entirely, not just its text.
  log().erro(QStringLiteral("sem pilha"), QStringLiteral("e"), QString());
  const QStringList l = linhas();
  ASSERT_EQ(l.size(), 2);
  EXPECT_EQ(semPrefixo(l[1]), QStringLiteral("sem pilha | excecao=e"));
}

TEST_F(RegistroLogTest, RecordFromAWorkerThreadIsWrittenByTheInterfaceThread) {
  abrir();
  std::thread worker([] { RegistroLog::instancia().info(QStringLiteral("do worker")); });
  worker.join();
  // The worker only posted the record: the file has the header alone until the loop runs.
  EXPECT_EQ(linhas().size(), 1);
  log().info(QStringLiteral("da interface"));
  // qWaitFor runs the event loop, which writes the worker's posted record after "da interface",
  // already written directly from this thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return linhas().size() == 3; }, 5000)) << linhas().join('\n').toStdString();
  const QStringList l = linhas();
  EXPECT_EQ(semPrefixo(l[1]), QStringLiteral("da interface"));
  EXPECT_EQ(semPrefixo(l[2]), QStringLiteral("do worker"));
}

TEST_F(RegistroLogTest, AppendsToAnExistingFile) {
  QDir().mkpath(_home.path() + QStringLiteral("/cloudnorvale/logs"));
  QFile antigo(caminho());
  ASSERT_TRUE(antigo.open(QIODevice::WriteOnly));
  antigo.write("linha antiga\n");
  antigo.close();
  abrir();
  const QStringList l = linhas();
  // The old line is kept and the new session's header follows it.
  ASSERT_EQ(l.size(), 2);
  EXPECT_EQ(l[0], QStringLiteral("linha antiga"));
}

TEST_F(RegistroLogTest, CloseDeletesFileAndReopeningStartsANewOne) {
  abrir();
  log().info(QStringLiteral("antes"));
  aguardar(log().fechar());
  EXPECT_FALSE(QFile::exists(caminho()));
  EXPECT_FALSE(aguardar(log().caminhoLogAtual()).has_value());
  log().info(QStringLiteral("depois de fechar"));  // dropped: the log is closed
  EXPECT_FALSE(QFile::exists(caminho()));

  // ativo is still on from abrir, so this reopens with a fresh header.
  aguardar(log().inicializar());
  log().info(QStringLiteral("de novo"));
  const QStringList l = linhas();
  ASSERT_EQ(l.size(), 2);
  EXPECT_TRUE(l[0].startsWith(QStringLiteral("===== INÍCIO SESSÃO ")));
  EXPECT_EQ(semPrefixo(l[1]), QStringLiteral("de novo"));
}

TEST_F(RegistroLogTest, SwitchedOffWhileOpenDropsRecords) {
  abrir();
  // Switching off while open drops records without closing the file.
  log().ativo = false;
  log().info(QStringLiteral("ignorado"));
  log().ativo = true;
  log().info(QStringLiteral("gravado"));
  const QStringList l = linhas();
  ASSERT_EQ(l.size(), 2);
  EXPECT_EQ(semPrefixo(l[1]), QStringLiteral("gravado"));
}

TEST_F(RegistroLogTest, LogsFolderThatCannotBeMadeFails) {
  // A file where the data folder should be: the folder cannot be created.
  QFile bloqueio(_home.path() + QStringLiteral("/cloudnorvale"));
  ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly));
  bloqueio.close();
  log().ativo = true;
  // A failed inicializar throws and leaves the log closed; later records are dropped.
  EXPECT_THROW(aguardar(log().inicializar()), std::exception);
  EXPECT_FALSE(log().aberto());
  log().info(QStringLiteral("sem arquivo"));  // must not crash
}

TEST_F(RegistroLogTest, SecretsNeverReachTheFile) {
  abrir();
  // A registered whole string is masked wherever it appears, in data or in messages.
  MascaraSegredos::registrar(QStringLiteral("{\"Acessos\":[{\"Senha\":\"x\"}]}"));
  MascaraSegredos::registrar(QStringLiteral("4821"));
  log().info(QStringLiteral("Falha ao iniciar cliente"),
             DadosLog{{QStringLiteral("args"), QStringList{QStringLiteral("-host"), QStringLiteral("h1"), QStringLiteral("-psw"),
                                                           QStringLiteral("Sup3r$enha"), QStringLiteral("--password=abc123")}},
                      {QStringLiteral("senhaAvancada"), QStringLiteral("qwerty")},
                      {QStringLiteral("token"), QStringLiteral("tok-999")},
                      {QStringLiteral("resposta"), QStringLiteral("{\"Acessos\":[{\"Senha\":\"x\"}]}")}});
  log().erro(QStringLiteral("PIN 4821 inválido"), QStringLiteral("processo falhou: -psw Sup3r$enha"), QString());
  const QString texto = linhas().join(QLatin1Char('\n'));
  // "\\\"Senha\\\"" is the escaped form the registered JSON response takes once it is nested
  // inside the data's JSON.
  for (const char* segredo : {"Sup3r$enha", "abc123", "qwerty", "tok-999", "\\\"Senha\\\"", "4821"}) {
    EXPECT_FALSE(texto.contains(QString::fromUtf8(segredo))) << segredo << " in " << texto.toStdString();
  }
  // Only the value after -psw is replaced; the flag and the other arguments stay readable.
  EXPECT_TRUE(texto.contains(QStringLiteral("\"-host\",\"h1\",\"-psw\",\"******\"")));
  EXPECT_TRUE(texto.contains(QStringLiteral("PIN ****** inv")));
}

// Standard error sent to a file while alive.
class ConsoleCapturado {
 public:
  explicit ConsoleCapturado(const QString& caminho) {
    // Flushing first sends output already buffered to the real standard error; the saved
    // descriptor is what the destructor puts back.
    std::fflush(stderr);
    _salvo = ::dup(STDERR_FILENO);
    const int fd = ::open(caminho.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~ConsoleCapturado() {
    // Flushing here makes the captured lines reach the file before standard error is restored.
    std::fflush(stderr);
    ::dup2(_salvo, STDERR_FILENO);
    ::close(_salvo);
  }

 private:
  int _salvo = -1;
};

TEST(Console, LinesAreMaskedLikeTheLog) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString arquivo = dir.filePath(QStringLiteral("stderr"));
  MascaraSegredos::registrar(QStringLiteral("Sup3r$enha"));
  // With no handler set, an unhandled error is written only to the console, where the capture sees
  // it.
  Async::definirTratador({});  // no hook yet: an escaped error goes to the console only
  {
    ConsoleCapturado captura(arquivo);
    Console::erro(QStringLiteral("Falha ao preparar janela: senha Sup3r$enha"));
    // The task throws before its first suspension, so its error is reported while the capture is
    // still active.
    Async::iniciar([]() -> QCoro::Task<void> {
      throw ErroApp(QStringLiteral("processo falhou: Sup3r$enha"));
      co_return;
    }());
  }
  MascaraSegredos::esquecerTodos();
  QFile f(arquivo);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString texto = QString::fromLocal8Bit(f.readAll());
  // Both the direct console line and the unhandled task error carry the registered password
  // masked.
  EXPECT_EQ(texto, QStringLiteral("Falha ao preparar janela: senha ******\n"
                                  "Erro assíncrono não tratado: processo falhou: ******\n"));
}

TEST(MascaraSegredos, ArgumentForms) {
  const QStringList entrada{QStringLiteral("-psw"), QStringLiteral("a1"), QStringLiteral("/p:segredo"),
                            QStringLiteral("--senha=s2"), QStringLiteral("-user"), QStringLiteral("ana"),
                            QStringLiteral("-psw")};
  // The value after "-psw", the "/p:" value and the "--senha=" value are masked in place. The
  // "-user" value is kept. A final "-psw" with nothing after it is left as it is.
  const QStringList esperado{QStringLiteral("-psw"), QStringLiteral("******"), QStringLiteral("/p:******"),
                             QStringLiteral("--senha=******"), QStringLiteral("-user"), QStringLiteral("ana"),
                             QStringLiteral("-psw")};
  EXPECT_EQ(MascaraSegredos::mascararArgumentos(entrada), esperado);
}

}  // namespace

namespace {

// The service's connection data is masked while it is the latest; each fresh copy replaces the
// one before it, which is no longer kept (megabytes a copy, one for every access an update).
TEST(MascaraSegredosNoLugar, APlaceKeepsOnlyItsLatestSecret) {
  // The mask list is shared across the process, so it is emptied first to keep earlier tests'
  // secrets out of this result.
  MascaraSegredos::esquecerTodos();
  MascaraSegredos::registrar(QStringLiteral("pin-4821"));
  MascaraSegredos::registrarNoLugar("objeto", QStringLiteral("cifra-antiga"));
  // A newer value under the same key replaces the older one, which is then no longer masked.
  // Registering the same value again changes nothing, and secrets registered with registrar stay
  // masked.
  MascaraSegredos::registrarNoLugar("objeto", QStringLiteral("cifra-nova"));
  MascaraSegredos::registrarNoLugar("objeto", QStringLiteral("cifra-nova"));
  const QString linha = MascaraSegredos::mascararLinha(QStringLiteral("cifra-antiga cifra-nova pin-4821"));
  EXPECT_EQ(linha.toStdString(), "cifra-antiga ****** ******");
  MascaraSegredos::esquecerTodos();
}

}  // namespace
