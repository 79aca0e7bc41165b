// The real program at start-up against listeners of raw HTTP on loopback: a service whose
// answers redirect elsewhere, one that closes every connection, and answers that are no answer
// (pages, errors, cut, broken or encoded bodies). The program's calls stay with the service, each
// reaches it once, and its log says what each answer was. Run it under scripts/with-session.sh.
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "programa_real.h"
#include "servidor_bruto.h"
#include "signing_fixture.h"

namespace {

const QString kProblema = QStringLiteral("Problema ao baixar atualização");

class ServicoAppReal : public TesteDoProgramaReal<> {
 protected:
  // Waits at most `ms` for the log to hold every text of `textos` while the program runs.
  bool logCom(const QStringList& textos, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && _app.rodando()) {
      const QString log = _app.log();
      if (std::all_of(textos.begin(), textos.end(), [&log](const QString& s) { return log.contains(s); })) return true;
      QThread::msleep(50);
    }
    return false;
  }
  // Starts the program on a log of its own: each start of a table's case reads only its own.
  bool iniciar(const std::string& url) {
    QFile::remove(_app.home() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    return _app.iniciar(url);
  }
  static std::string base(const ServidorBruto& s) { return "http://127.0.0.1:" + std::to_string(s.porta()); }
};

// The service's answers redirect the version check elsewhere: the other listener gets nothing, the
// check fails as it does with no service, and the log says which redirect was refused.
TEST_F(ServicoAppReal, ServiceCallsFollowNoRedirectOffTheService) {
  ServidorBruto outro([](const ServidorBruto::Pedido&) {
    return respostaHttp(200, "Content-Type: application/json\r\n", R"({"sucesso":true,"objeto":null})");
  });
  ASSERT_GT(outro.porta(), 0);
  const std::string porOutro = std::to_string(outro.porta());
  int status = 0;
  std::string destino;
  ServidorBruto servico([&](const ServidorBruto::Pedido& p) {
    return respostaHttp(status, "Location: " + destino + p.caminho + "\r\n", "");
  });
  ASSERT_GT(servico.porta(), 0);
  struct Caso {
    int status;
    std::string destino;
  };
  const Caso casos[] = {
      {307, "http://localhost:" + porOutro},
      {302, "http://127.0.0.1:" + porOutro},
      {308, "https://127.0.0.1:" + porOutro},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.destino);
    servico.mudar([&] {
      status = caso.status;
      destino = caso.destino;
    });
    ASSERT_TRUE(iniciar(base(servico) + "/api"));
    EXPECT_TRUE(logCom({kProblema, QStringLiteral("redirecionamento para outra origem recusado")}))
        << _app.log().toStdString();
    EXPECT_GE(servico.pedidosA("/api/Servidor/VerificaVersaoCloud"), 1);
    _app.encerrar();
  }
  EXPECT_EQ(outro.conexoes(), 0) << "the other listener got " << outro.pedidos().size() << " requests";
}

// A service that reads each call and closes the connection without an answer: each call of the
// start reaches it once.
TEST_F(ServicoAppReal, EachCallReachesAServiceThatClosesOnItOnce) {
  ServidorBruto servico([](const ServidorBruto::Pedido&) { return std::string(); });
  ASSERT_TRUE(iniciar(base(servico) + "/api"));
  ASSERT_TRUE(logCom({kProblema})) << _app.log().toStdString();
  // Time for a second sending to arrive, were there one.
  QThread::msleep(1500);
  EXPECT_TRUE(_app.log().contains(QStringLiteral("conexão fechada antes da resposta"))) << _app.log().toStdString();
  ASSERT_FALSE(servico.pedidos().empty());
  for (const ServidorBruto::Pedido& p : servico.pedidos()) {
    EXPECT_EQ(servico.pedidosA(p.caminho), 1) << p.caminho;
  }
}

// Answers to the version check, and an installer it offers, that are no answer: the start goes on
// as with no service, and the log names what came.
TEST_F(ServicoAppReal, AnswersThatAreNoAnswerAreLoggedAsWhatTheyWere) {
  std::string versao;
  std::string instalador;
  ServidorBruto servico([&](const ServidorBruto::Pedido& p) {
    return p.caminho == "/arquivos/instalador.exe" ? instalador : versao;
  });
  const std::string json = "Content-Type: application/json\r\n";
  const std::string binario = "Content-Type: application/octet-stream\r\n";
  const std::string oferta = respostaHttp(
      200, json, R"({"sucesso":true,"objeto":{"numeroVersao":"9.9.9","urlDownload":")" + base(servico) +
                     R"(/arquivos/instalador.exe"}})");
  struct Caso {
    const char* nome;
    std::string versao;
    std::string instalador;
    const char* motivo;
  };
  const Caso casos[] = {
      {"HTML page with 200", respostaHttp(200, "Content-Type: text/html\r\n", "<html><body>Manutenção</body></html>"), "",
       "HTTP 200, text/html, 38 bytes: página HTML"},
      {"500", respostaHttp(500, "Content-Type: text/plain\r\n", "Internal Server Error"), "",
       "HTTP 500, text/plain, 21 bytes: corpo não é JSON"},
      {"429", respostaHttp(429, "Content-Type: text/html\r\n", "<h1>Too Many Requests</h1>"), "",
       "HTTP 429, text/html, 26 bytes: página HTML"},
      {"cut body", respostaHttp(200, json + "Content-Length: 100\r\n", R"({"sucesso":true,)"), "",
       "resposta cortada após 16 de 100 bytes"},
      {"over the bound", respostaHttp(200, json + "Content-Length: 9000000\r\n", "{"), "",
       "resposta acima do limite de 8388608 bytes"},
      {"too deep", respostaHttp(200, json, std::string(65, '[') + std::string(65, ']')), "",
       "JSON aninhado além de 64 níveis"},
      {"raw NUL", respostaHttp(200, json, std::string("{\"sucesso\":\0true}", 17)), "", "caractere NUL no corpo"},
      {"installer in chunks of an 80-bit size", oferta,
       respostaHttp(200, binario + "Transfer-Encoding: chunked\r\n",
                    "FFFFFFFFFFFFFFFFFFFF\r\n" + std::string(64, 'i') + "\r\n0\r\n\r\n"),
       "corpo em pedaços vazio ou com enquadramento inválido"},
      {"installer sent gzip-encoded though asked as stored", oferta,
       respostaHttp(200, binario + "Content-Encoding: gzip\r\n", std::string("\x1f\x8b\x08\x00", 4) + "comprimido"),
       "corpo codificado (gzip) embora pedido sem codificação"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    servico.mudar([&] {
      versao = caso.versao;
      instalador = caso.instalador;
    });
    ASSERT_TRUE(iniciar(base(servico) + "/api"));
    EXPECT_TRUE(logCom({kProblema, QString::fromUtf8(caso.motivo)})) << _app.log().toStdString();
    EXPECT_FALSE(_app.log().contains(QStringLiteral("arquivo vazio")));
    EXPECT_FALSE(_app.log().contains(QStringLiteral("não é um envelope assinado")));
    _app.encerrar();
  }
}

// Installers offered at start, signed under the program's trust anchors by signers whose
// certificates may or may not sign programs now: only the one that may is run, and the log says
// what was wrong with each other.
TEST_F(ServicoAppReal, OnlyASignerThatMaySignNowHasItsInstallerRun) {
  using fake::TestCertificate;
  using Uso = TestCertificate::Uso;
  const TestCertificate ca("CloudNorvale Test CA");
  const QString ancoras = _app.home() + QStringLiteral("/anchors.pem");
  {
    QFile f(ancoras);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(ca.pem()));
  }
  QProcessEnvironment env;
  env.insert(QStringLiteral("CLOUDNORVALE_TRUST_ANCHORS"), ancoras);
  const QString marcador = _app.home() + QStringLiteral("/instalou");
  const std::string programa = "#!/bin/sh\necho instalou > '" + marcador.toStdString() + "'\n";
  std::string instalador;
  std::string oferta;
  ServidorBruto servico([&](const ServidorBruto::Pedido& p) {
    return p.caminho == "/arquivos/instalador.exe" ? instalador : oferta;
  });
  servico.mudar([&] {
    oferta = respostaHttp(200, "Content-Type: application/json\r\n",
                          R"({"sucesso":true,"objeto":{"numeroVersao":"9.9.9","urlDownload":")" + base(servico) +
                              R"(/arquivos/instalador.exe"}})");
  });
  struct Caso {
    const char* nome;
    TestCertificate assinante;
    const char* motivo;  // nullptr: it runs
  };
  const Caso casos[] = {
      {"may sign", {"Signer", ca, Uso::Codigo}, nullptr},
      {"key encipherment only", {"Signer", ca, Uso::Codigo, -1, 30, "critical,keyEncipherment"},
       "certificado não serve para assinar programas"},
      {"expired", {"Signer", ca, Uso::Codigo, -30, -1}, "certificado do assinante expirado"},
      {"not yet valid", {"Signer", ca, Uso::Codigo, 2, 30}, "certificado do assinante ainda não válido"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    QFile::remove(marcador);
    const std::string assinado = respostaHttp(200, "Content-Type: application/octet-stream\r\n",
                                              fake::assinar(caso.assinante, programa));
    servico.mudar([&] { instalador = assinado; });
    QFile::remove(_app.home() + QStringLiteral("/data/cloudnorvale/logs/astrel 3.log"));
    ASSERT_TRUE(_app.iniciar(base(servico) + "/api", env));
    if (caso.motivo == nullptr) {
      QElapsedTimer t;
      t.start();
      while (!QFile::exists(marcador) && t.elapsed() < 30000 && _app.rodando()) QThread::msleep(50);
      EXPECT_TRUE(QFile::exists(marcador)) << _app.log().toStdString();
    } else {
      EXPECT_TRUE(logCom({kProblema, QString::fromUtf8(caso.motivo)})) << _app.log().toStdString();
      EXPECT_FALSE(QFile::exists(marcador));
    }
    _app.encerrar();
  }
}

}  // namespace
