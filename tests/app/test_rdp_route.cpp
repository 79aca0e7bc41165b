// Remote Desktop starts: the connection file's name and bytes, where and how it is written, and
// what a fake Remote Desktop client receives (its arguments, its standard input, the file).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "memory_credential_store.h"
#include "platform/linux/xfreerdp_launcher.h"
#include "platform/private_folder.h"
#include "routes/rdp_route.h"
#include "service_test.h"

using fake::erroDe;
using fake::ScopedEnv;

namespace {

const QString kSemErro = QStringLiteral("<sem erro>");

// The id is optional, so a name can be tested with no id; conexao defaults to empty.
Aplicacao aplicacao(const char* nome, std::optional<int> id, QString conexao = {}) {
  Aplicacao a;
  a.nome = QString::fromUtf8(nome);
  a.id = id;
  a.conexao = std::move(conexao);
  return a;
}

TEST(RdpArquivo, NameTable) {
  struct Caso {
    const char* nome;
    std::optional<int> id;
    const char* arquivo;
  };
  // Only ASCII letters and digits are kept, lower-cased, then the id and ".rdp" are added.
  // Accented letters are dropped, not transliterated: "Água Çã 7" with id 3 gives "gua73.rdp".
  // Path pieces vanish: "../../etc/x" gives "etcx1.rdp". "app" with 12 and "app1" with 2 both give
  // "app12.rdp", the collision CollidingNamesNeverShareAFile relies on.
  for (const Caso& c : {Caso{"Meu App (X)", 12, "meuappx12.rdp"}, Caso{"app", 12, "app12.rdp"},
                        Caso{"app1", 2, "app12.rdp"}, Caso{"Água Çã 7", 3, "gua73.rdp"},
                        Caso{"../../etc/x", 1, "etcx1.rdp"}, Caso{"", std::nullopt, ".rdp"}}) {
    EXPECT_EQ(RDPRoute::nomeArquivo(aplicacao(c.nome, c.id)), QString::fromUtf8(c.arquivo)) << c.nome;
  }
}

TEST(RdpArquivo, BytesAreUtf16LittleEndianWithBomAndCrLf) {
  // The expected 14 bytes are the FF FE mark (2), "a" (2), CR LF (4), "ç" as E7 00 (2), and one
  // more CR LF (4). So a CR LF is added after the last line too.
  const QByteArray esperado("\xFF\xFE" "a\0\r\0\n\0\xE7\0\r\0\n\0", 14);
  EXPECT_EQ(RDPRoute::conteudoArquivo(QStringLiteral("a\r\nç")), esperado);
  // An empty connection still gives the mark and one CR LF: 6 bytes.
  EXPECT_EQ(RDPRoute::conteudoArquivo(QString()), QByteArray("\xFF\xFE\r\0\n\0", 6));
}

// A fake Remote Desktop client: records its arguments, standard input, the file it was given
// and the modes of that file and its folder, in a folder of its own per run.
class RdpLancamento : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The private folder is where the route writes connection files. Each test points it at a fresh
  // subfolder, so restosPrivados sees only what that test left.
  ScopedEnv privada{"CLOUDNORVALE_PRIVATE_DIR", (dir.path() + QStringLiteral("/privada")).toStdString()};
  ScopedEnv cliente{"CLOUDNORVALE_RDP_CLIENT", (dir.path() + QStringLiteral("/xfreerdp")).toStdString()};
  ScopedEnv registros{"FAKE_RDP_REC", (dir.path() + QStringLiteral("/rec")).toStdString()};
  MemoryCredentialStore credenciais;
  // Both the launcher and the route are built from members declared above them, so those members
  // exist first.
  XfreerdpLauncher launcher{ProcessRunner::padrao(), credenciais};
  RDPRoute rota{launcher};

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.path() + QStringLiteral("/xfreerdp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each run records into a folder named after its own process id, so two clients running at
    // once never mix their records. $1 is copied while the client is still alive, because the
    // route deletes the file afterwards. FAKE_RDP_ECHO, FAKE_RDP_SLEEP, FAKE_RDP_CRASH and
    // FAKE_RDP_EXIT turn on the echo to standard error, a delay, a SIGKILL and an exit status.
    f.write("#!/bin/sh\n"
            "out=\"$FAKE_RDP_REC/$$\"; mkdir -p \"$out\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/argv\"\n"
            "cat > \"$out/stdin\"\n"
            "cp \"$1\" \"$out/arquivo\"\n"
            "stat -c %a \"$1\" > \"$out/modo\"; stat -c %a \"$(dirname \"$1\")\" > \"$out/modo_pasta\"\n"
            "[ -n \"$FAKE_RDP_ECHO\" ] && echo \"[10:00:00:000] [1:2] [ERROR][fake] - lido: $(cat \"$out/stdin\")\" >&2\n"
            "sleep \"${FAKE_RDP_SLEEP:-0}\"\n"
            "[ -n \"$FAKE_RDP_CRASH\" ] && kill -9 $$\n"
            "exit \"${FAKE_RDP_EXIT:-0}\"\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  struct Registro {
    QStringList argv;
    QByteArray stdinLido;
    QByteArray arquivo;
    QString modo;
    QString modoPasta;
  };
  // A file that was never written reads as empty, so a missing record compares like empty output.
  static QByteArray ler(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Gives one Registro per run folder. Tests with two runs compare them as a set or by inequality,
  // never by position.
  QList<Registro> registrosDoCliente() const {
    QList<Registro> lista;
    QDir rec(dir.path() + QStringLiteral("/rec"));
    for (const QString& run : rec.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString p = rec.filePath(run) + QLatin1Char('/');
      // Arguments are split on newlines and empty lines are skipped, so an empty argument would
      // not show here.
      lista.append({QString::fromUtf8(ler(p + QStringLiteral("argv"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                    ler(p + QStringLiteral("stdin")), ler(p + QStringLiteral("arquivo")),
                    QString::fromUtf8(ler(p + QStringLiteral("modo"))).trimmed(),
                    QString::fromUtf8(ler(p + QStringLiteral("modo_pasta"))).trimmed()});
    }
    return lista;
  }
  // Hidden entries count too. Tests expect an empty list, meaning the route removed everything it
  // wrote once the client ended.
  QStringList restosPrivados() const {
    return QDir(dir.path() + QStringLiteral("/privada")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }
};

TEST_F(RdpLancamento, PasswordGoesOnlyToStandardInput) {
  const QString senha = QStringLiteral("p a\"s$s 'x'");
  struct Caso {
    const char* endereco;
    const char* usuario;
    QStringList opcoes;
  };
  // "DOM\\joao" must become /u:joao plus /d:DOM. The address with ":3389" must still find the
  // credential stored under TERMSRV/srv.exemplo, so the port is not part of the lookup name.
  for (const Caso& c : {Caso{"srv.exemplo", "DOM\\joao", {"/u:joao", "/d:DOM", "/from-stdin:force"}},
                        Caso{"srv.exemplo:3389", "joao", {"/u:joao", "/from-stdin:force"}}}) {
    SCOPED_TRACE(c.endereco);
    // Removes the previous case's records so exactly one run is found.
    QDir(dir.path() + QStringLiteral("/rec")).removeRecursively();
    // Clearing first leaves only this case's credential for the lookup.
    credenciais.credenciais.clear();
    credenciais.credenciais.insert(QStringLiteral("TERMSRV/srv.exemplo"), {QString::fromUtf8(c.usuario), senha});
    const QString conexao = QStringLiteral("full address:s:%1\r\nscreen mode id:i:2").arg(QString::fromUtf8(c.endereco));
    ASSERT_EQ(erroDe(rota.processRun(aplicacao("Meu App (X)", 12, conexao))), kSemErro);

    const QList<Registro> r = registrosDoCliente();
    ASSERT_EQ(r.size(), 1);
    ASSERT_FALSE(r[0].argv.isEmpty());
    EXPECT_EQ(QFileInfo(r[0].argv[0]).fileName(), QStringLiteral("meuappx12.rdp"));
    EXPECT_EQ(r[0].argv.mid(1), c.opcoes);
    // The password must not appear in the arguments; it arrives on standard input only, followed
    // by one newline.
    EXPECT_FALSE(r[0].argv.join(QLatin1Char('\n')).contains(QStringLiteral("p a")));
    EXPECT_EQ(r[0].stdinLido, senha.toUtf8() + '\n');
    EXPECT_EQ(r[0].arquivo, RDPRoute::conteudoArquivo(conexao));
    // The file is owner read/write only, and its folder is owner-only as well.
    EXPECT_EQ(r[0].modo, QStringLiteral("600"));
    EXPECT_EQ(r[0].modoPasta, QStringLiteral("700"));
    EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(QLatin1Char(' ')).toStdString();
  }
}

TEST_F(RdpLancamento, WithoutCredentialTheClientGetsTheFileAlone) {
  credenciais.credenciais.insert(QStringLiteral("TERMSRV/srv"), {QStringLiteral("u"), QStringLiteral("segredo")});
  // No credential of this server; no address in the file; a keyring that cannot be read.
  for (const auto& [conexao, falhar] : {std::pair{"full address:s:outro", false}, std::pair{"username:s:u", false},
                                        std::pair{"full address:s:srv", true}}) {
    SCOPED_TRACE(conexao);
    QDir(dir.path() + QStringLiteral("/rec")).removeRecursively();
    credenciais.falhar = falhar;
    ASSERT_EQ(erroDe(rota.processRun(aplicacao("App", 1, QString::fromUtf8(conexao)))), kSemErro);
    const QList<Registro> r = registrosDoCliente();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].argv.size(), 1);
    EXPECT_TRUE(r[0].stdinLido.isEmpty());
  }
}

// The same application, and so the same file name, with a different connection each time: the
// client must read the current connection, never a file left over from the earlier run.
TEST_F(RdpLancamento, ChangedConnectionIsWrittenAfresh) {
  for (const QString& conexao : {QStringLiteral("full address:s:a"), QStringLiteral("full address:s:b")}) {
    QDir(dir.path() + QStringLiteral("/rec")).removeRecursively();
    ASSERT_EQ(erroDe(rota.processRun(aplicacao("App", 1, conexao))), kSemErro);
    const QList<Registro> r = registrosDoCliente();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].arquivo, RDPRoute::conteudoArquivo(conexao));
  }
}

// Both tasks are created before either is awaited.
QCoro::Task<void> ambos(RDPRoute& rota, Aplicacao a, Aplicacao b) {
  // Tasks start when called: both clients run at the same time.
  auto primeira = rota.processRun(std::move(a));
  auto segunda = rota.processRun(std::move(b));
  co_await primeira;
  co_await segunda;
}

TEST_F(RdpLancamento, CollidingNamesNeverShareAFile) {
  // The 0.3 s delay keeps both clients alive together, so both of their files exist at the same
  // moment.
  ScopedEnv espera("FAKE_RDP_SLEEP", "0.3");
  const QString conexaoA = QStringLiteral("full address:s:servidor-a");
  const QString conexaoB = QStringLiteral("full address:s:servidor-b");
  aguardar(ambos(rota, aplicacao("app", 12, conexaoA), aplicacao("app1", 2, conexaoB)));
  const QList<Registro> r = registrosDoCliente();
  ASSERT_EQ(r.size(), 2);
  // The full paths differ while the file names match, so the two files sit in different places.
  EXPECT_NE(r[0].argv.value(0), r[1].argv.value(0));
  for (const Registro& x : r) EXPECT_EQ(QFileInfo(x.argv.value(0)).fileName(), QStringLiteral("app12.rdp"));
  // Each client read the file of its own application.
  const QSet<QByteArray> conteudos{r[0].arquivo, r[1].arquivo};
  EXPECT_EQ(conteudos, (QSet<QByteArray>{RDPRoute::conteudoArquivo(conexaoA), RDPRoute::conteudoArquivo(conexaoB)}));
  // Both files are gone once both runs have ended.
  EXPECT_TRUE(restosPrivados().isEmpty());
}

TEST_F(RdpLancamento, ClientEndings) {
  struct Caso {
    const char* nome;
    const char* variavel;
    std::string valor;
    QString erro;
  };
  const Caso casos[] = {
      // A failure status within seconds of the start: the application never opened.
      {"client fails at once", "FAKE_RDP_EXIT", "3", QStringLiteral("o cliente terminou com o código 3")},
      {"client crashes", "FAKE_RDP_CRASH", "1", QString::fromUtf8(RDPRoute::kErroExecutar)},
      {"client missing", "CLOUDNORVALE_RDP_CLIENT", (dir.path() + QStringLiteral("/nao-existe")).toStdString(),
       QString::fromUtf8(RDPRoute::kErroExecutar)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Set only for this case; the connection "x" has no address, so no credential is looked up.
    ScopedEnv variavel(c.variavel, c.valor);
    EXPECT_EQ(erroDe(rota.processRun(aplicacao("App", 1, QStringLiteral("x")))), c.erro);
    // Deleted after every ending: the next start writes its own file anyway.
    EXPECT_TRUE(restosPrivados().isEmpty()) << restosPrivados().join(QLatin1Char(' ')).toStdString();
  }
}

// Turns a FalhaAoAbrir thrown by processRun into its message. A run that completes returns a
// marker text that no expected reason matches.
QCoro::Task<QString> falhaAoAbrir(RDPRoute& rota, Aplicacao a) {
  try {
    co_await rota.processRun(std::move(a));
  } catch (const RdpLauncher::FalhaAoAbrir& e) {
    co_return e.mensagem();
  }
  co_return QStringLiteral("<sem falha ao abrir>");
}

TEST_F(RdpLancamento, AClientThatFailsAtOnceGivesItsReasonWithoutThePassword) {
  const QString senha = QStringLiteral("s3nh@-do-servidor");
  credenciais.credenciais.insert(QStringLiteral("TERMSRV/srv"), {QStringLiteral("joao"), senha});
  // The client writes what it read on its standard input into its error line.
  ScopedEnv eco("FAKE_RDP_ECHO", "1");
  ScopedEnv saida("FAKE_RDP_EXIT", "132");
  const QString motivo = aguardar(falhaAoAbrir(rota, aplicacao("App", 1, QStringLiteral("full address:s:srv"))));
  // The fake's error line echoed the password; the reason keeps the text after " - " with the
  // password replaced, and adds the exit code.
  EXPECT_EQ(motivo, QStringLiteral("lido: ****** (código 132)"));
  ASSERT_EQ(registrosDoCliente().size(), 1);
  EXPECT_EQ(registrosDoCliente()[0].stdinLido, senha.toUtf8() + '\n');
  EXPECT_TRUE(restosPrivados().isEmpty());
}

TEST(MotivoDaFalha, FromTheClientsErrorOutput) {
  struct Caso {
    const char* nome;
    QByteArray erros;
    int codigo;
    QString senha;
    QString motivo;
  };
  const QString longa(300, QLatin1Char('x'));
  // An ERRCONNECT_ name wins and is given alone, not its whole line. Otherwise the last ERROR line
  // is used, so WARN and INFO lines and the earlier "primeiro" are passed over. Output with no log
  // format gives the last non-empty line. Every occurrence of the password is masked. Empty output
  // gives the fallback sentence. ESC and tab become spaces. A 300-character line is cut to 199
  // characters plus an ellipsis.
  const Caso casos[] = {
      {"xfreerdp with no server there",
       "[09:59:25:197] [19330:19430] [ERROR][com.freerdp.core.transport] - BIO_should_retry returned a system error 32: Broken pipe\n"
       "[09:59:25:197] [19330:19430] [ERROR][com.freerdp.core] - transport_write:freerdp_set_last_error_ex "
       "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]\n"
       "[09:59:25:236] [19330:19430] [ERROR][com.freerdp.core] - freerdp_post_connect failed\n",
       147, {}, QStringLiteral("ERRCONNECT_CONNECT_TRANSPORT_FAILED (código 147)")},
      {"error lines without a connection error: the last",
       "[1] [2:3] [WARN][com.freerdp.client.x11] - aviso\n[1] [2:3] [ERROR][com.freerdp.client.x11] - primeiro\n"
       "[1] [2:3] [ERROR][com.freerdp.client.x11] - xf_pre_connect: failed to open display\n[1] [2:3] [INFO][x] - fim\n",
       131, {}, QStringLiteral("xf_pre_connect: failed to open display (código 131)")},
      {"no log format: the last line", "uso: cliente arquivo\nConnection refused\n\n", 1, {},
       QStringLiteral("Connection refused (código 1)")},
      {"the password masked", "[1] [2:3] [ERROR][x] - senha p4ss! errada, p4ss!\n", 132, QStringLiteral("p4ss!"),
       QStringLiteral("senha ****** errada, ****** (código 132)")},
      {"nothing written", "", 147, {}, QStringLiteral("o cliente terminou com o código 147")},
      {"control characters", "\x1b[31mfalhou\tagora\x1b[0m\n", 2, {}, QStringLiteral(" [31mfalhou agora [0m (código 2)")},
      {"a long line is cut", longa.toUtf8(), 5, {},
       QString(199, QLatin1Char('x')) + QChar(0x2026) + QStringLiteral(" (código 5)")},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(XfreerdpLauncher::motivoDaFalha(c.erros, c.codigo, c.senha), c.motivo) << c.nome;
  }
}

TEST_F(RdpLancamento, UnusablePrivateFolderFailsTheWrite) {
  QFile ocupado(dir.path() + QStringLiteral("/arquivo"));
  ASSERT_TRUE(ocupado.open(QIODevice::WriteOnly));
  ocupado.close();
  // A regular file stands where the private folder should be, so the folder cannot be made.
  ScopedEnv outra("CLOUDNORVALE_PRIVATE_DIR", ocupado.fileName().toStdString());
  EXPECT_EQ(erroDe(rota.processRun(aplicacao("App", 1))), QString::fromUtf8(RDPRoute::kErroCriar));
  // The write fails before any client is started.
  EXPECT_TRUE(registrosDoCliente().isEmpty());
}

TEST(PastaPrivada, IsMadePrivateAndNeverALink) {
  QTemporaryDir dir;
  const QString aberta = dir.path() + QStringLiteral("/aberta");
  ASSERT_TRUE(QDir().mkdir(aberta));
  // The folder starts as 0755; caminho must tighten it to 0700.
  ASSERT_EQ(::chmod(QFile::encodeName(aberta).constData(), 0755), 0);
  {
    ScopedEnv env("CLOUDNORVALE_PRIVATE_DIR", aberta.toStdString());
    EXPECT_EQ(PrivateFolder::caminho(), aberta);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(aberta).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  const QString elo = dir.path() + QStringLiteral("/elo");
  ASSERT_TRUE(QFile::link(aberta, elo));
  ScopedEnv env("CLOUDNORVALE_PRIVATE_DIR", elo.toStdString());
  // A folder path that is a symbolic link is refused with ErroApp rather than used.
  EXPECT_THROW(PrivateFolder::caminho(), ErroApp);
  // A file planted under the name about to be written is never written through.
  const QString alvo = aberta + QStringLiteral("/plantado");
  // alvo is a dangling link pointing to "fora". gravarNovo must fail, and "fora" must still not
  // exist, showing that the write never followed the link.
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/fora"), alvo));
  EXPECT_FALSE(PrivateFolder::gravarNovo(alvo, "x", 0600));
  EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/fora")));
}

}  // namespace
