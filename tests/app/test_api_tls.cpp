// TLS verification stays on: a service whose certificate no trust anchor vouches for gives
// an empty answer, never a silent connection.
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "aguardar.h"
#include "api/api.h"
#include "scoped_env.h"

namespace {

TEST(ApiTls, UntrustedCertificateGivesAnEmptyAnswer) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  const QString cert = pasta.filePath(QStringLiteral("cert.pem"));
  const QString chave = pasta.filePath(QStringLiteral("key.pem"));
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), chave, QStringLiteral("-out"), cert,
                 QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
  ASSERT_TRUE(openssl.waitForFinished(30000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

  httplib::SSLServer servidor(cert.toLocal8Bit().constData(), chave.toLocal8Bit().constData());
  ASSERT_TRUE(servidor.is_valid());
  servidor.set_keep_alive_max_count(1);
  int pedidos = 0;
  servidor.Post(".*", [&pedidos](const httplib::Request&, httplib::Response& res) {
    ++pedidos;
    res.set_content("true", "application/json");
  });
  const int porta = servidor.bind_to_any_port("127.0.0.1");
  ASSERT_GT(porta, 0);
  std::thread fio([&servidor] { servidor.listen_after_bind(); });
  for (int i = 0; i < 500 && !servidor.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", "https://127.0.0.1:" + std::to_string(porta) + "/api"};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "10000"};
  API api;
  const ResponseAPI r = aguardar(api.post(QStringLiteral("Servidor/VerificaVersaoAtivaCloud"), nlohmann::ordered_json::object()));
  servidor.stop();
  fio.join();
  EXPECT_FALSE(r.map.has_value());
  EXPECT_EQ(pedidos, 0);  // the request never reached the service
}

}  // namespace
