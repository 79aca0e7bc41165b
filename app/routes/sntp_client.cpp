#include "routes/sntp_client.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

#include <qcoro/qcoroabstractsocket.h>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "infra/settings.h"

namespace {

constexpr quint8 kPrimeiroByteCliente = 0x23;  // LI 0, VN 4, mode 3 (client)
constexpr int kOrigem = 24;
constexpr int kRecebido = 32;
constexpr int kEnviado = 40;
constexpr std::chrono::milliseconds kFatia{50};

quint64 lerCarimbo(const QByteArray& pacote, int posicao) {
  return qFromBigEndian<quint64>(pacote.constData() + posicao);
}

[[noreturn]] void semHora(const QString& motivo) {
  throw ErroApp(QStringLiteral("Não foi possível obter a hora da rede: %1").arg(motivo));
}

}  // namespace

SntpClient::SntpClient()
    : SntpClient(Settings::ntpServer(), static_cast<quint16>(Settings::ntpPort()),
                 std::chrono::milliseconds(Settings::ntpTimeoutMs())) {}

SntpClient::SntpClient(QString servidor, quint16 porta, std::chrono::milliseconds espera)
    : relogioLocal([] { return QDateTime::currentMSecsSinceEpoch(); }),
      _servidor(std::move(servidor)),
      _porta(porta),
      _espera(espera) {}

quint64 SntpClient::paraNtp(qint64 msUnix) {
  const qint64 ms = msUnix + kEpocaNtp * 1000;
  const auto segundos = static_cast<quint64>(ms / 1000);
  // Rounded up, so that converting back gives the same millisecond.
  const auto fracao = ((static_cast<quint64>(ms % 1000) << 32) + 999) / 1000;
  // The seconds field wraps in 2036; the era is implied.
  return ((segundos & 0xFFFFFFFFULL) << 32) | fracao;
}

qint64 SntpClient::deNtp(quint64 ntp) {
  qint64 segundos = static_cast<qint64>(ntp >> 32);
  // Time stamps with the top bit clear belong to the era that starts in 2036.
  if ((segundos & 0x80000000LL) == 0) segundos += 0x100000000LL;
  const auto fracaoMs = static_cast<qint64>(((ntp & 0xFFFFFFFFULL) * 1000) >> 32);
  return (segundos - kEpocaNtp) * 1000 + fracaoMs;
}

QByteArray SntpClient::pedido(qint64 t1) {
  QByteArray p(kTamanhoPacote, '\0');
  p[0] = static_cast<char>(kPrimeiroByteCliente);
  qToBigEndian<quint64>(paraNtp(t1), p.data() + kEnviado);
  return p;
}

std::optional<qint64> SntpClient::deslocamento(const QByteArray& resposta, qint64 t1, qint64 t4) {
  if (resposta.size() < kTamanhoPacote) return std::nullopt;
  const auto primeiro = static_cast<quint8>(resposta[0]);
  const int li = primeiro >> 6;
  const int versao = (primeiro >> 3) & 0x7;
  const int modo = primeiro & 0x7;
  const auto estrato = static_cast<quint8>(resposta[1]);
  if (li == 3 || versao < 3 || versao > 4 || modo != 4 || estrato == 0 || estrato > 15) return std::nullopt;
  // A reply to our request echoes our transmit time stamp.
  if (lerCarimbo(resposta, kOrigem) != paraNtp(t1)) return std::nullopt;
  const quint64 recebido = lerCarimbo(resposta, kRecebido);
  const quint64 enviado = lerCarimbo(resposta, kEnviado);
  if (recebido == 0 || enviado == 0) return std::nullopt;
  const qint64 t2 = deNtp(recebido);
  const qint64 t3 = deNtp(enviado);
  return ((t2 - t1) + (t3 - t4)) / 2;
}

QCoro::Task<QDateTime> SntpClient::agora() {
  QElapsedTimer decorrido;
  decorrido.start();
  const auto restante = [&] {
    return std::max<std::chrono::milliseconds>(std::chrono::milliseconds(0),
                                               _espera - std::chrono::milliseconds(decorrido.elapsed()));
  };

  QUdpSocket socket;
  // A connected socket only receives datagrams from the server's address and port.
  if (!co_await qCoro(socket).connectToHost(_servidor, _porta, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol,
                                           restante()))
    semHora(QStringLiteral("servidor %1 inacessível").arg(_servidor));

  const qint64 t1 = relogioLocal();
  if (socket.write(pedido(t1)) != kTamanhoPacote) semHora(socket.errorString());

  while (true) {
    // The kernel queue is checked after every short slice as well: a datagram that arrives
    // while an earlier one is being read may not raise a new notification.
    while (!socket.hasPendingDatagrams()) {
      const auto espera = std::min<std::chrono::milliseconds>(restante(), kFatia);
      if (espera.count() == 0) semHora(QStringLiteral("sem resposta de %1").arg(_servidor));
      QCoro::Task<bool> chegada = Async::sinalOuPrazo(&socket, &QUdpSocket::readyRead, espera);
      co_await chegada;
    }
    while (socket.hasPendingDatagrams()) {
      const QByteArray resposta = socket.receiveDatagram(1024).data();
      const qint64 t4 = relogioLocal();
      if (const auto offset = deslocamento(resposta, t1, t4))
        co_return QDateTime::fromMSecsSinceEpoch(t4 + *offset);
    }
  }
}
