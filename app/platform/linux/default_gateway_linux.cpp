#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <limits>
#include <netinet/in.h>

#include "platform/default_gateway.h"

namespace {

constexpr unsigned kRtfUp = 0x0001;
constexpr unsigned kRtfGateway = 0x0002;
// The table is a few lines; anything much larger is not the kernel's.
constexpr qint64 kMaxTabela = 1 << 20;

bool hex32(const QByteArray& campo, quint32& valor) {
  if (campo.size() != 8) return false;
  bool ok = false;
  valor = campo.toUInt(&ok, 16);
  return ok;
}

}  // namespace

QString lerGatewayPadrao(const QString& raiz) {
  QFile arquivo(QDir(raiz).filePath(QStringLiteral("proc/net/route")));
  if (!arquivo.open(QIODevice::ReadOnly)) return {};
  const QByteArray texto = arquivo.read(kMaxTabela);
  QString melhor;
  long long menorMetrica = std::numeric_limits<long long>::max();
  const QList<QByteArray> linhas = texto.split('\n');
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; first line is the heading.
  for (qsizetype i = 1; i < linhas.size(); ++i) {
    const QList<QByteArray> c = linhas[i].simplified().split(' ');
    if (c.size() < 8) continue;
    quint32 destino = 0, gateway = 0, mascara = 0;
    if (!hex32(c[1], destino) || !hex32(c[2], gateway) || !hex32(c[7], mascara)) continue;
    bool okF = false, okM = false;
    const unsigned flags = c[3].toUInt(&okF, 16);
    const long long metrica = c[6].toLongLong(&okM);
    if (!okF || !okM || destino != 0 || mascara != 0 || gateway == 0) continue;
    if ((flags & (kRtfUp | kRtfGateway)) != (kRtfUp | kRtfGateway)) continue;
    if (metrica >= menorMetrica) continue;
    // The kernel prints the address in its own byte order: it goes into s_addr as it stands.
    in_addr endereco{};
    endereco.s_addr = gateway;
    char buffer[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &endereco, buffer, sizeof buffer) == nullptr) continue;
    melhor = QString::fromLatin1(buffer);
    menorMetrica = metrica;
  }
  return melhor;
}
