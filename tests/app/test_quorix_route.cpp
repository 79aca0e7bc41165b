// Quorix starts: the exact argument list a fake Tesselink client receives, its folder, the
// default folder, a missing client, and nothing of the password in the session log.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "infra/mascara_segredos.h"
#include "infra/registro_log.h"
#include "memory_secure_store.h"
#include "routes/quorix_route.h"
#include "service_test.h"

using fake::erroDe;
using fake::ScopedEnv;

namespace {

// The value erroDe is compared against wherever a start is expected to succeed.
const QString kSemErro = QStringLiteral("<sem erro>");
// The password holds spaces, double and single quotes, $HOME and $(id). If a shell split or
// expanded it on the way to the client, the recorded argv would differ.
// PasswordStaysOutOfTheSessionLog also searches the log for its "$HOME" piece.
const QString kSenha = QStringLiteral("a b \"c\" $HOME 'd' $(id)");

// These fields produce the fixed tail the tests expect: "-server", "quorix.exemplo", "-port",
// "4899", "-user", "joao silva", "-psw" and the password, with the space in the user name kept
// inside one argument.
Credenciais credenciais() {
  Credenciais c;
  c.endereco = QStringLiteral("quorix.exemplo");
  c.usuario = QStringLiteral("joao silva");
  c.senha = kSenha;
  c.portaExterna = 4899;
  return c;
}

// conexao is the application's own argument string; the route puts it before the fixed tail.
Aplicacao aplicacao(QString conexao) {
  Aplicacao a;
  a.id = 7;
  a.nome = QStringLiteral("Sistema");
  a.conexao = std::move(conexao);
  return a;
}

// Gives each test a temporary folder holding two folders, each with an executable fake client
// named QuorixRoute::programa(). CLOUDNORVALE_TESSELINK_DIR is set to the default folder, and
// FAKE_QUORIX_REC is set to the base path the fake writes its records under. Members initialise in
// declaration order, so dir comes first and the paths built from dir.path() see a valid folder.
class QuorixTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The space in the folder name would show in the recorded working folder if the path were split
  // anywhere on its way to the client.
  QString pastaCliente = dir.path() + QStringLiteral("/Tess Link");
  QString pastaPadrao = dir.path() + QStringLiteral("/padrao");
  ScopedEnv padrao{"CLOUDNORVALE_TESSELINK_DIR", pastaPadrao.toStdString()};
  ScopedEnv registro{"FAKE_QUORIX_REC", (dir.path() + QStringLiteral("/rec")).toStdString()};
  MemorySecureStore store;
  // Declared after store, so store already exists when rota is built with it.
  QuorixRoute rota{ProcessRunner::padrao(), store};

  // The same fake script goes into both folders, so a run is recorded whichever folder the route
  // picks, and the recorded working folder shows which folder that was.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (const QString& pasta : {pastaCliente, pastaPadrao}) {
      ASSERT_TRUE(QDir().mkpath(pasta));
      QFile f(pasta + QLatin1Char('/') + QuorixRoute::programa());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // Each argument NUL-terminated, then the working folder; "fim" last, when all is written.
      f.write("#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_QUORIX_REC.argv\"\n"
              "pwd > \"$FAKE_QUORIX_REC.pwd\"\n"
              "touch \"$FAKE_QUORIX_REC.fim\"\n");
      f.close();
      // Owner-only read, write and execute; without the execute bit the fake could not be started
      // at all.
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  }

  struct Execucao {
    QStringList argv;
    QString pasta;
  };
  // The client runs on its own: its record is awaited, for a bounded time.
  std::optional<Execucao> execucao() {
    const QString base = dir.path() + QStringLiteral("/rec");
    // Waits up to 5000 ms for the ".fim" marker. The script touches it last, so once it exists the
    // .argv and .pwd files are complete. A timeout gives nullopt.
    if (!QTest::qWaitFor([&] { return QFile::exists(base + QStringLiteral(".fim")); }, 5000)) return std::nullopt;
    QFile argv(base + QStringLiteral(".argv"));
    QFile pwd(base + QStringLiteral(".pwd"));
    if (!argv.open(QIODevice::ReadOnly) || !pwd.open(QIODevice::ReadOnly)) return std::nullopt;
    // Every argument ends in NUL, so splitting always leaves one empty piece at the end. For
    // example "-app\0x\0" splits into "-app", "x" and "". An empty file splits into a single "",
    // which leaves no arguments once the last piece is removed.
    QList<QByteArray> partes = argv.readAll().split('\0');
    partes.removeLast();
    Execucao e;
    for (const QByteArray& p : partes) e.argv << QString::fromUtf8(p);
    // trimmed drops the newline that pwd prints.
    e.pasta = QString::fromUtf8(pwd.readAll()).trimmed();
    // Removing the records makes the next call wait for a fresh run. Without this, the second case
    // of ArgumentsReachTheClientExactly would read the first run's files.
    for (const char* s : {".fim", ".argv", ".pwd"}) QFile::remove(base + QString::fromUtf8(s));
    return e;
  }
};

TEST_F(QuorixTest, ArgumentsReachTheClientExactly) {
  store.valores.insert(QString::fromUtf8(SecureStore::kDirectoryTesselink), pastaCliente);
  struct Caso {
    const char* conexao;
    QStringList inicio;
  };
  // The double space in "-app sistema  -full" must still give exactly three arguments, with no
  // empty one. An empty connection string must add nothing before the fixed tail.
  for (const Caso& c : {Caso{"-app sistema  -full", {"-app", "sistema", "-full"}}, Caso{"", {}}}) {
    SCOPED_TRACE(c.conexao);
    ASSERT_EQ(erroDe(rota.processRun(aplicacao(QString::fromUtf8(c.conexao)), credenciais())), kSemErro);
    const auto e = execucao();
    ASSERT_TRUE(e.has_value());
    const QStringList fim{"-server", "quorix.exemplo", "-port", "4899", "-user", "joao silva", "-psw", kSenha};
    EXPECT_EQ(e->argv, c.inicio + fim);
    EXPECT_EQ(e->pasta, pastaCliente);
  }
}

TEST_F(QuorixTest, NoStoredFolderUsesTheDefault) {
  ASSERT_EQ(erroDe(rota.processRun(aplicacao(QString()), credenciais())), kSemErro);
  const auto e = execucao();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->pasta, pastaPadrao);
}

TEST_F(QuorixTest, MissingClientFails) {
  const QString chave = QString::fromUtf8(SecureStore::kDirectoryTesselink);
  // One stored folder does not exist; the other, the temporary root, exists but holds no client.
  // Both must give kErroExecutar.
  for (const QString& pasta : {dir.path() + QStringLiteral("/nao-existe"), dir.path()}) {
    SCOPED_TRACE(pasta.toStdString());
    store.valores.insert(chave, pasta);
    EXPECT_EQ(erroDe(rota.processRun(aplicacao(QString()), credenciais())), QString::fromUtf8(QuorixRoute::kErroExecutar));
  }
  // With the store failing, the expected error is still kErroExecutar, even though the default
  // folder holds a working client. So a store failure must not fall back to the default folder.
  store.falhar = true;
  EXPECT_EQ(erroDe(rota.processRun(aplicacao(QString()), credenciais())), QString::fromUtf8(QuorixRoute::kErroExecutar));
}

TEST_F(QuorixTest, PasswordStaysOutOfTheSessionLog) {
  ScopedEnv dados("XDG_DATA_HOME", (dir.path() + QStringLiteral("/dados")).toStdString());
  QCoreApplication::setApplicationName(QStringLiteral("cloudnorvale"));
  RegistroLog& log = RegistroLog::instancia();
  log.ativo = true;
  aguardar(log.inicializar());
  store.valores.insert(QString::fromUtf8(SecureStore::kDirectoryTesselink), pastaCliente);
  ASSERT_EQ(erroDe(rota.processRun(aplicacao(QStringLiteral("-app x")), credenciais())), kSemErro);
  ASSERT_TRUE(execucao().has_value());
  aguardar(log.flush());
  const std::optional<QString> caminho = aguardar(log.caminhoLogAtual());
  ASSERT_TRUE(caminho.has_value());
  QFile f(*caminho);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The text is read before fechar, because closing deletes the log file.
  const QString texto = QString::fromUtf8(f.readAll());
  // The log instance and the registered secrets are process-wide, so they are reset here for the
  // tests that follow.
  aguardar(log.fechar());
  log.ativo = false;
  MascaraSegredos::esquecerTodos();
  EXPECT_TRUE(texto.contains(QStringLiteral("Processo iniciado"))) << texto.toStdString();
  EXPECT_FALSE(texto.contains(QStringLiteral("$HOME"))) << texto.toStdString();
  // mascararArgumentos keeps the "-psw" flag itself, so its absence means the argument list does
  // not reach the log at all, not even in masked form.
  EXPECT_FALSE(texto.contains(QStringLiteral("-psw"))) << texto.toStdString();
}

}  // namespace
