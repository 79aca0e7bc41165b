// The real program with two accesses kept in the session's real keyring, against the fake web
// service confirming both with a fresh copy of the connection data that no longer holds one of
// them (none, the one just confirmed, or the one confirmed before it): the kept data stays, the
// refusal is in the log, and the next start still validates (and so lists) both accesses. Run it
// under scripts/with-session.sh.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "fake_web_service.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "programa_real.h"

namespace {

const QString kRecusa = QStringLiteral("Dados de conexão novos recusados");

// The copies the service sends back with "sucesso" true, for the token it confirms.
enum class Copia {
  SemAcessos,     // "Acessos": []
  SoOOutro,       // only the access it did not just confirm
  SoOConfirmado,  // only the access it just confirmed, not the one confirmed before it
};

QByteArray copiaHostil(Copia c, const QString& token) {
  const QJsonObject ana = acessoDeTeste("1", "ana", "Empresa A", "tA", "hostil");
  const QJsonObject bruno = acessoDeTeste("2", "bruno", "Empresa B", "tB", "hostil");
  const bool ehAna = token == QStringLiteral("tA");
  QJsonArray acessos;
  if (c == Copia::SoOOutro) acessos.append(ehAna ? bruno : ana);
  if (c == Copia::SoOConfirmado) acessos.append(ehAna ? ana : bruno);
  return QJsonDocument(QJsonObject{{"Validade", QDateTime::currentDateTime().toString(Qt::ISODate)}, {"Acessos", acessos}})
      .toJson(QJsonDocument::Compact);
}

bool esperar(const std::function<bool()>& pronto, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > ms) return false;
    QThread::msleep(100);
  }
  return true;
}

class DadosNovosAppReal : public TesteDoProgramaReal<::testing::TestWithParam<Copia>> {
 protected:

  std::optional<QString> guardado() { return aguardar(_store.read(QString::fromUtf8(SecureStore::kJsonEncrypt))); }
  // The tokens validated so far, and the accesses shown that each validation named.
  std::set<QString> tokensValidados(std::set<QString>* anteriores = nullptr) {
    std::set<QString> tokens;
    for (const auto& r : _servico.requestsTo("Servidor/VerificarConexaoCloud")) {
      const QJsonObject corpo = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
      tokens.insert(corpo.value("Token").toString());
      if (anteriores != nullptr) {
        for (const auto& id : corpo.value("AcessosAnteriores").toArray()) anteriores->insert(id.toString());
      }
    }
    return tokens;
  }

  KeychainSecureStore _store;
  // Whether the service still sends its hostile copies; read on the service's threads.
  std::mutex _mutex;
  bool _hostil = true;
  fake::FakeWebService _servico;
};

TEST_P(DadosNovosAppReal, ACopyWithoutAConfirmedAccessLeavesBothStoredForTheNextStart) {
  const QString original = guardarDadosDeConexao(dadosConexaoDeTeste(QDateTime::currentDateTime(), "original"));

  const Copia copia = GetParam();
  _servico.respondWith([this, copia](const fake::RecordedRequest& r) -> std::optional<fake::ScriptedAnswer> {
    if (r.path != "/api/Servidor/VerificarConexaoCloud") return std::nullopt;
    const QJsonObject pedido = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    const QString token = pedido.value("Token").toString();
    bool h = false;
    {
      std::lock_guard trava(_mutex);
      h = _hostil;
    }
    const QByteArray claro = h ? copiaHostil(copia, token) : dadosConexaoDeTeste(QDateTime::currentDateTime(), "fresca");
    fake::ScriptedAnswer a;
    a.body = QJsonDocument(QJsonObject{{"sucesso", true}, {"mensagem", "ok"},
                                       {"objeto", cifrarConexao(claro, pedido.value("Validador").toString())}})
                 .toJson(QJsonDocument::Compact)
                 .toStdString();
    return a;
  });

  ASSERT_TRUE(_app.iniciar(_servico.baseUrl()));
  // Both accesses confirmed, then the fresh copy judged: kept and logged, or (the fault) stored.
  ASSERT_TRUE(esperar([&] { return _app.log().contains(kRecusa) || guardado() != original; }, 60000))
      << "neither refused nor stored within 60 s; log:\n" << _app.log().toStdString();
  EXPECT_EQ(tokensValidados(), (std::set<QString>{QStringLiteral("tA"), QStringLiteral("tB")}));
  EXPECT_EQ(guardado(), original) << "the service's copy replaced the stored data";
  EXPECT_TRUE(_app.log().contains(kRecusa)) << _app.log().toStdString();
  EXPECT_TRUE(_app.rodando());
  _app.encerrar();

  // The next start still holds both accesses: it validates both and names both as shown.
  {
    std::lock_guard trava(_mutex);
    _hostil = false;
  }
  _servico.clearRequests();
  ASSERT_TRUE(_app.iniciar(_servico.baseUrl()));
  EXPECT_TRUE(esperar([&] { return tokensValidados().size() >= 2; }, 60000))
      << "the next start validated " << tokensValidados().size() << " access(es); log:\n" << _app.log().toStdString();
  std::set<QString> mostrados;
  EXPECT_EQ(tokensValidados(&mostrados), (std::set<QString>{QStringLiteral("tA"), QStringLiteral("tB")}));
  EXPECT_EQ(mostrados, (std::set<QString>{QStringLiteral("1"), QStringLiteral("2")}));
}

INSTANTIATE_TEST_SUITE_P(Copias, DadosNovosAppReal,
                         ::testing::Values(Copia::SemAcessos, Copia::SoOOutro, Copia::SoOConfirmado),
                         [](const ::testing::TestParamInfo<Copia>& i) {
                           switch (i.param) {
                             case Copia::SemAcessos: return std::string("AcessosVazios");
                             case Copia::SoOOutro: return std::string("SemOAcessoConfirmado");
                             case Copia::SoOConfirmado: break;
                           }
                           return std::string("SemOAcessoConfirmadoAntes");
                         });

}  // namespace
