// The network time query against a fake SNTP server on loopback.
#include <QDateTime>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include "aguardar.h"
#include "fake_sntp_server.h"
#include "infra/erro_app.h"
#include "routes/sntp_client.h"

namespace {

using namespace std::chrono_literals;

// 2026-12-15 10:00:00 UTC.
constexpr qint64 kHoraRede = 1797328800000LL;

SntpClient cliente(const FakeSntpServer& servidor, std::chrono::milliseconds espera = 2000ms) {
  return SntpClient(QStringLiteral("127.0.0.1"), servidor.porta(), espera);
}

TEST(SntpClient, GivesTheServersTimeWhateverTheLocalClock) {
  FakeSntpServer servidor;
  servidor.definirHora(kHoraRede);
  for (const qint64 desvioLocal : {0LL, -3LL * 24 * 3600 * 1000, 7LL * 3600 * 1000 + 123}) {
    SCOPED_TRACE(desvioLocal);
    SntpClient c = cliente(servidor);
    c.relogioLocal = [desvioLocal] { return QDateTime::currentMSecsSinceEpoch() + desvioLocal; };
    const QDateTime agora = aguardar(c.agora());
    // Off by at most the loopback round trip.
    EXPECT_LT(std::llabs(agora.toMSecsSinceEpoch() - kHoraRede), 1000);
  }
  EXPECT_EQ(servidor.pedidos(), 3);
}

TEST(SntpClient, IgnoresAReplyThatIsNotOursAndTakesTheNext) {
  FakeSntpServer servidor(FakeSntpServer::Modo::LixoAntes);
  servidor.definirHora(kHoraRede);
  SntpClient c = cliente(servidor);
  EXPECT_LT(std::llabs(aguardar(c.agora()).toMSecsSinceEpoch() - kHoraRede), 1000);
}

// Each of these leaves the client with no usable answer: it fails within its bounded wait.
TEST(SntpClient, NoUsableAnswerFailsWithinTheWait) {
  const FakeSntpServer::Modo modos[] = {FakeSntpServer::Modo::Silencio, FakeSntpServer::Modo::OrigemErrada,
                                        FakeSntpServer::Modo::KissOfDeath, FakeSntpServer::Modo::Dessincronizado,
                                        FakeSntpServer::Modo::Curto};
  for (const auto modo : modos) {
    SCOPED_TRACE(static_cast<int>(modo));
    FakeSntpServer servidor(modo);
    SntpClient c = cliente(servidor, 300ms);
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(aguardar(c.agora()), ErroApp);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(servidor.pedidos(), 1);
  }
}

TEST(SntpClient, NoServerListeningFails) {
  // A port that was just free: nothing answers there.
  quint16 porta = 0;
  {
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress::LocalHost, 0));
    porta = s.localPort();
  }
  SntpClient c(QStringLiteral("127.0.0.1"), porta, 300ms);
  EXPECT_THROW(aguardar(c.agora()), ErroApp);
}

TEST(SntpClient, TimeStampsRoundTripAcrossEras) {
  const qint64 casos[] = {0, 1, 999, kHoraRede, kHoraRede + 1, 2085978496000LL - 1, 2085978496000LL,
                          2085978496000LL + 250, 4000000000000LL};
  for (const qint64 ms : casos) EXPECT_EQ(SntpClient::deNtp(SntpClient::paraNtp(ms)), ms) << ms;
  // The seconds field of 1970-01-01 is the NTP epoch offset.
  EXPECT_EQ(SntpClient::paraNtp(0) >> 32, 2208988800ULL);
}

TEST(SntpClient, OffsetOfKnownTimeStamps) {
  // Request sent at t1 = 10 s, received by the server at 70 s, answered at 70.2 s, received
  // back at t4 = 10.4 s: the local clock is 59.9 s behind.
  const qint64 t1 = kHoraRede + 10000, t2 = kHoraRede + 70000, t3 = kHoraRede + 70200, t4 = kHoraRede + 10400;
  QByteArray r(48, '\0');
  r[0] = 0x24;
  r[1] = 2;
  const QByteArray p = SntpClient::pedido(t1);
  EXPECT_EQ(static_cast<quint8>(p[0]), 0x23);
  r.replace(24, 8, p.mid(40, 8));
  qToBigEndian<quint64>(SntpClient::paraNtp(t2), r.data() + 32);
  qToBigEndian<quint64>(SntpClient::paraNtp(t3), r.data() + 40);
  EXPECT_EQ(SntpClient::deslocamento(r, t1, t4), 59900);
  EXPECT_EQ(SntpClient::deslocamento(r, t1 + 1, t4), std::nullopt);  // not our request
  r[0] = 0x1C;                                                        // version 3, mode 4
  EXPECT_EQ(SntpClient::deslocamento(r, t1, t4), 59900);
  r[0] = 0x23;  // a client packet
  EXPECT_EQ(SntpClient::deslocamento(r, t1, t4), std::nullopt);
}

}  // namespace
