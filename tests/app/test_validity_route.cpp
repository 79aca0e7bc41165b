// The offline grace period of the connection data on the network's clock.
#include <gtest/gtest.h>

#include "aguardar.h"
#include "cifrar_conexao.h"
#include "fake_sntp_server.h"
#include "infra/erro_app.h"
#include "memory_secure_store.h"
#include "routes/cryptography_route.h"
#include "routes/validity_route.h"

namespace {

using namespace std::chrono_literals;

// Every age in the validity cases is measured back from this fixed local time, so the results do
// not depend on when the tests run.
const QDateTime kAgora(QDate(2026, 12, 15), QTime(10, 0), Qt::LocalTime);

// A network clock whose answer the test sets: while `hora` is empty, `agora` throws ErroApp, as a
// clock that found no network time would.
class RelogioFixo : public RelogioRede {
 public:
  std::optional<QDateTime> hora;
  QCoro::Task<QDateTime> agora() override {
    if (!hora) throw ErroApp(QStringLiteral("sem hora da rede (teste)"));
    co_return *hora;
  }
};

// Builds a data reader that yields connection data with only `validade` set; passing nullopt gives
// data with no Validade at all.
ValidityRoute::LeitorConexao dadosCom(std::optional<QDateTime> validade) {
  return [validade]() -> QCoro::Task<ConexaoCloudUpdate> {
    ConexaoCloudUpdate c;
    c.validade = validade;
    co_return c;
  };
}

// Age is kAgora minus Validade. Up to 24 h 59 min 59 s is still valid, and 25 h (90000 s) is not.
// A Validade in the future gives a negative age and stays valid, even at 30 h ahead.
TEST(ValidityRoute, GraceRuleOnANetworkClock) {
  struct Caso { const char* nome; qint64 idadeSegundos; bool valido; };
  const Caso casos[] = {
      {"fresh", 0, true},
      {"24 h", 24 * 3600, true},
      {"24 h 59 min", 24 * 3600 + 59 * 60, true},
      {"24 h 59 min 59 s", 24 * 3600 + 59 * 60 + 59, true},
      {"25 h", 25 * 3600, false},
      {"3 days", 72 * 3600, false},
      {"1 h in the future", -3600, true},
      {"30 h in the future", -30 * 3600, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto relogio = std::make_shared<RelogioFixo>();
    relogio->hora = kAgora;
    // validade = kAgora.addSecs(-idade). For the "1 h in the future" case, idade is -3600, so
    // Validade is 11:00, an hour after kAgora.
    ValidityRoute rota(relogio, dadosCom(kAgora.addSecs(-c.idadeSegundos)));
    EXPECT_EQ(aguardar(rota.verify()), c.valido);
  }
}

// The clock here has no time, and `leuDados` must stay false. So verify has to fail on the clock
// before it calls the data reader.
TEST(ValidityRoute, FailsInsteadOfAnsweringWithoutWhatItNeeds) {
  auto semRede = std::make_shared<RelogioFixo>();
  bool leuDados = false;
  ValidityRoute rota(semRede, [&]() -> QCoro::Task<ConexaoCloudUpdate> {
    leuDados = true;
    co_return ConexaoCloudUpdate{kAgora, QList<Acesso>{}};
  });
  EXPECT_THROW(aguardar(rota.verify()), ErroApp);
  EXPECT_FALSE(leuDados);

  auto relogio = std::make_shared<RelogioFixo>();
  relogio->hora = kAgora;
  // With a working clock but data lacking Validade, verify throws rather than treating the data as
  // valid or invalid.
  EXPECT_THROW(aguardar(ValidityRoute(relogio, dadosCom(std::nullopt)).verify()), ErroApp);

  // No stored connection data: the decryption's error.
  MemorySecureStore store;
  // The store is empty, so the decryption fails, and verify passes that ErroApp on.
  ValidityRoute semDados(relogio, [&] { return CryptographyRoute(store).getConexaoCloud(); });
  EXPECT_THROW(aguardar(semDados.verify()), ErroApp);
}

// End to end: the time from a fake SNTP server and the stored, encrypted connection data.
TEST(ValidityRoute, WithTheTimeServerAndTheStoredData) {
  // The same string is stored under kValidationToken and used by cifrarConexao. Decryption inside
  // CryptographyRoute only succeeds when the two match.
  const QString validador = QStringLiteral("VOLUMECPU");
  struct Caso { qint64 idadeSegundos; bool valido; };
  // The cases are 24 h 59 min (valid), 25 h (expired) and 10 minutes ahead (valid), now through
  // real SNTP and real decryption.
  const Caso casos[] = {{24 * 3600 + 59 * 60, true}, {25 * 3600, false}, {-600, true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.idadeSegundos);
    FakeSntpServer servidor;
    // The fake server answers every request with kAgora as milliseconds since the epoch.
    servidor.definirHora(kAgora.toMSecsSinceEpoch());
    MemorySecureStore store;
    // Validade is written as ISO text with no offset, as local time, which is what kAgora is.
    const QString validade = kAgora.addSecs(-c.idadeSegundos).toString(Qt::ISODate);
    store.valores.insert(QString::fromUtf8(SecureStore::kValidationToken), validador);
    store.valores.insert(QString::fromUtf8(SecureStore::kJsonEncrypt),
                         cifrarConexao(QStringLiteral(R"({"Validade":"%1","Acessos":[]})").arg(validade).toUtf8(),
                                       validador));
    // A real SNTP client pointed at the fake server on localhost, with a 2 s wait for its answer.
    ValidityRoute rota(std::make_shared<SntpClient>(QStringLiteral("127.0.0.1"), servidor.porta(), 2000ms),
                       [&] { return CryptographyRoute(store).getConexaoCloud(); });
    EXPECT_EQ(aguardar(rota.verify()), c.valido);
  }
  // A silent server: the client gives up after 300 ms, and verify throws instead of answering.
  FakeSntpServer mudo(FakeSntpServer::Modo::Silencio);
  ValidityRoute rota(std::make_shared<SntpClient>(QStringLiteral("127.0.0.1"), mudo.porta(), 300ms),
                     dadosCom(kAgora));
  EXPECT_THROW(aguardar(rota.verify()), ErroApp);
}

}  // namespace
