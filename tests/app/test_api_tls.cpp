// TLS verification stays on: a service whose certificate no trust anchor vouches for gives
// an empty answer, never a silent connection.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "aguardar.h"
#include "certificado_local.h"
#include "api/api.h"
#include "scoped_env.h"
#include "servidor_bruto.h"

namespace {

TEST(ApiTls, UntrustedCertificateGivesAnEmptyAnswer) {
  CertificadoLocal local;
  ASSERT_NO_FATAL_FAILURE(local.criar());
  const QString& cert = local.cert;
  const QString& chave = local.chave;

  // The server presents the certificate that CertificadoLocal made, but the client's trust
  // settings are left untouched, so no anchor vouches for it.
  httplib::SSLServer servidor(cert.toLocal8Bit().constData(), chave.toLocal8Bit().constData());
  ASSERT_TRUE(servidor.is_valid());
  servidor.set_keep_alive_max_count(1);
  // Counts the requests the handler receives; it is captured by reference and read only after the
  // server thread has joined.
  int pedidos = 0;
  servidor.Post(".*", [&pedidos](const httplib::Request&, httplib::Response& res) {
    ++pedidos;
    res.set_content("true", "application/json");
  });
  // Binds to a free loopback port and returns it; a value that is not positive means the bind
  // failed.
  const int porta = servidor.bind_to_any_port("127.0.0.1");
  ASSERT_GT(porta, 0);
  std::thread fio([&servidor] { servidor.listen_after_bind(); });
  // Waits at most 500 × 10 ms = 5 s for the listening thread to be running, so that the client
  // does not connect before the server accepts.
  for (int i = 0; i < 500 && !servidor.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  fake::ScopedEnv url{"CLOUDNORVALE_API_URL", "https://127.0.0.1:" + std::to_string(porta) + "/api"};
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "10000"};
  API api;
  const ResponseAPI r = aguardar(api.post(QStringLiteral("Servidor/VerificaVersaoAtivaCloud"), nlohmann::ordered_json::object()));
  // Stops the server and joins its thread before the checks, so no thread still writes `pedidos`
  // while the test reads it.
  servidor.stop();
  fio.join();
  EXPECT_FALSE(r.map.has_value());
  EXPECT_EQ(pedidos, 0);  // the request never reached the service
}

// A download over https follows a redirect to another https address, and none from https to plain
// http: the plain listener gets no connection, and nothing is written.
TEST(ApiTls, ADownloadFollowsNoRedirectFromHttpsToHttp) {
  CertificadoLocal local;
  ASSERT_NO_FATAL_FAILURE(local.criar());
  const QString& cert = local.cert;
  const QString& chave = local.chave;
  // This test's certificate is trusted by the process's TLS settings, which every client takes.
  const QSslConfiguration antes = QSslConfiguration::defaultConfiguration();
  QSslConfiguration tls = antes;
  // Replaces the CA list with this certificate alone, so the local server is the only peer that is
  // trusted.
  tls.setCaCertificates(QSslCertificate::fromPath(cert));
  QSslConfiguration::setDefaultConfiguration(tls);

  // A plain http listener whose connection count is checked at the end; any connection to it would
  // mean the https-to-http redirect was followed.
  ServidorBruto claro([](const ServidorBruto::Pedido&) { return respostaHttp(200, "", "programa"); });
  httplib::SSLServer servidor(cert.toLocal8Bit().constData(), chave.toLocal8Bit().constData());
  ASSERT_TRUE(servidor.is_valid());
  // Declared before the handlers because `/seguro` captures it by reference, and its value is
  // known only after the bind below.
  int porta = 0;
  servidor.Get("/programa", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("programa", "application/octet-stream");
  });
  servidor.Get("/seguro", [&porta](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://127.0.0.1:" + std::to_string(porta) + "/programa", 302);
  });
  servidor.Get("/claro", [&claro](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(claro.porta()) + "/programa", 302);
  });
  porta = servidor.bind_to_any_port("127.0.0.1");
  ASSERT_GT(porta, 0);
  std::thread fio([&servidor] { servidor.listen_after_bind(); });
  for (int i = 0; i < 500 && !servidor.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fake::ScopedEnv prazo{"CLOUDNORVALE_HTTP_TIMEOUT_MS", "10000"};
  struct Caso {
    const char* caminho;
    bool chega;
  };
  // `/seguro` redirects to https `/programa` and must arrive; `/claro` redirects to the plain
  // listener and must not.
  for (const Caso caso : {Caso{"/seguro", true}, Caso{"/claro", false}}) {
    SCOPED_TRACE(caso.caminho);
    // Both cases use the same path, so the removal at the end of each pass lets the next
    // `QFile::exists` check start from no file.
    const QString arquivo = local.pasta.filePath(QStringLiteral("baixado"));
    API api;
    const API::Baixado b = aguardar(
        api.download(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(porta).arg(QString::fromLatin1(caso.caminho))),
                     arquivo));
    EXPECT_EQ(b.resposta.has_value(), caso.chega) << b.motivo.toStdString();
    EXPECT_EQ(QFile::exists(arquivo), caso.chega);
    if (!caso.chega) {
      EXPECT_TRUE(b.motivo.contains(QStringLiteral("de https para"))) << b.motivo.toStdString();
    }
    QFile::remove(arquivo);
  }
  servidor.stop();
  fio.join();
  // Zero connections shows that the client refused the redirect before it opened any connection to
  // the plain address.
  EXPECT_EQ(claro.conexoes(), 0);
  QSslConfiguration::setDefaultConfiguration(antes);
}

}  // namespace
