#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The current time as a time server tells it. Throws ErroApp when there is no answer.
class RelogioRede {
 public:
  virtual ~RelogioRede() = default;
  virtual QCoro::Task<QDateTime> agora() = 0;
};

// One SNTP (version 4) query over UDP: the local clock corrected by the server's offset. The
// whole query, name lookup included, is bounded by one wait; replies that do not answer our
// request (other mode, unsynchronised or kiss-of-death server, another originate time stamp)
// are ignored.
class SntpClient : public RelogioRede {
 public:
  static constexpr qint64 kEpocaNtp = 2208988800LL;  // seconds from 1900 to 1970
  static constexpr int kTamanhoPacote = 48;

  // Server, port and wait from the settings when not given.
  SntpClient();
  SntpClient(QString servidor, quint16 porta, std::chrono::milliseconds espera);

  QCoro::Task<QDateTime> agora() override;

  // Milliseconds since 1970 of the local clock; replaceable in tests.
  std::function<qint64()> relogioLocal;

  // The 64-bit NTP time stamp of a Unix time in milliseconds, and back (eras after 2036 too).
  static quint64 paraNtp(qint64 msUnix);
  static qint64 deNtp(quint64 ntp);
  // The request carrying `t1` as its transmit time stamp.
  static QByteArray pedido(qint64 t1);
  // The clock offset in milliseconds that a reply received at `t4` gives, or nothing when the
  // datagram is not a usable reply to the request sent at `t1`.
  static std::optional<qint64> deslocamento(const QByteArray& resposta, qint64 t1, qint64 t4);

 private:
  QString _servidor;
  quint16 _porta;
  std::chrono::milliseconds _espera;
};
