// The app's own start-up on the session's X display (Xvfb) with its real keyring, against the
// fake web service: the access validation's dialog and the diagnostics screens, driven through
// their buttons by cn_app_check. Run it under scripts/with-session.sh; without a display or a
// session bus it fails.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Resultado {
  int codigo = -1;
  QString saida;
};

Resultado verificar(const QString& cenario) {
  const QProcessEnvironment sistema = QProcessEnvironment::systemEnvironment();
  EXPECT_FALSE(sistema.value(QStringLiteral("DISPLAY")).isEmpty()) << "sem DISPLAY: rode em scripts/with-session.sh";
  EXPECT_FALSE(sistema.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty()) << "sem barramento de sessão";
  QTemporaryDir casa;
  QProcessEnvironment env = sistema;
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // Files of its own; the keyring stays the session's.
  env.insert(QStringLiteral("XDG_DATA_HOME"), casa.path() + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), casa.path() + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), casa.path() + QStringLiteral("/cache"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(CN_APP_CHECK), {cenario});
  EXPECT_TRUE(p.waitForStarted(5000));
  if (!p.waitForFinished(150000)) {
    p.kill();
    p.waitForFinished(5000);
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

void conferir(const Resultado& r, const QStringList& passos) {
  EXPECT_EQ(r.codigo, 0) << r.saida.toStdString();
  EXPECT_FALSE(r.saida.contains(QStringLiteral("FALHA"))) << r.saida.toStdString();
  for (const QString& p : passos) EXPECT_TRUE(r.saida.contains(QStringLiteral("OK ") + p)) << p.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("\nFIM"))) << r.saida.toStdString();
}

}  // namespace

TEST(AppReal, ValidacaoRedefinirRemoveSoOQueFalhouNaPassada) {
  conferir(verificar(QStringLiteral("validacao-redefinir")),
           {QStringLiteral("lista só o acesso que falhou nesta passada"),
            QStringLiteral("redefinir remove só o que falhou"), QStringLiteral("fica o acesso aceito")});
}

TEST(AppReal, ValidacaoDialogoSemRespostaNaoRemoveNada) {
  conferir(verificar(QStringLiteral("validacao-sem-resposta")),
           {QStringLiteral("lista só o acesso que falhou nesta passada"), QStringLiteral("sem resposta nada é removido"),
            QStringLiteral("os dois acessos ficam")});
}

TEST(AppReal, DiagnosticoAvisoInventarioERelogios) {
  conferir(verificar(QStringLiteral("diagnostico")),
           {QStringLiteral("o aviso esquece o acesso removido"), QStringLiteral("os três testes passam"),
            QStringLiteral("inventário de impressoras limitado no tempo"),
            QStringLiteral("a falha do inventário fica escrita"), QStringLiteral("um só relógio ativo")});
}
