// The fake web service as the program that scripts/run.sh starts: it listens on the given
// port, answers the app's calls and stops on SIGTERM.
#include <QProcess>

#include <gtest/gtest.h>

#include "api/api.h"
#include "controllers/publico_controller.h"
#include "aguardar.h"
#include "fake_web_service.h"
#include "scoped_env.h"

namespace {

TEST(FakeWebServiceProgram, ServesTheAppOnTheGivenPortUntilTerminated) {
  int porta = 0;
  {
    fake::FakeWebService livre;  // an ephemeral port that was free a moment ago
    porta = livre.port();
  }
  QProcess programa;
  programa.start(QStringLiteral(FAKE_WEB_SERVICE_BIN), {QStringLiteral("--port"), QString::number(porta)});
  ASSERT_TRUE(programa.waitForStarted(10000));
  ASSERT_TRUE(programa.waitForReadyRead(10000));
  const QString linha = QString::fromUtf8(programa.readLine()).trimmed();
  const QString base = QStringLiteral("http://127.0.0.1:%1/api").arg(porta);
  EXPECT_EQ(linha, QStringLiteral("fake_web_service: ") + base);

  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", base.toStdString()};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "5000"};
  PublicoController controller;
  const PublicUpdate lista = aguardar(controller.listaAcessoRemoto());
  ASSERT_TRUE(lista.objeto.has_value());
  EXPECT_FALSE(lista.objeto->isEmpty());
  API api;
  const ResponseAPI ativa = aguardar(api.post(QStringLiteral("Servidor/VerificaVersaoAtivaCloud"), {}));
  ASSERT_TRUE(ativa.map.has_value());
  EXPECT_EQ(ativa.map->at("sucesso"), true);

  programa.terminate();
  ASSERT_TRUE(programa.waitForFinished(10000));
  EXPECT_EQ(programa.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(programa.exitCode(), 0);
}

TEST(FakeWebServiceProgram, RefusesABadPort) {
  QProcess programa;
  programa.start(QStringLiteral(FAKE_WEB_SERVICE_BIN), {QStringLiteral("--port"), QStringLiteral("abc")});
  ASSERT_TRUE(programa.waitForFinished(10000));
  EXPECT_EQ(programa.exitCode(), 2);
}

}  // namespace
