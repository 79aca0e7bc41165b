/*
 * Keeps the process-wide echo probe, defaulting to the ping-based one, and checks that an address
 * is a numeric IPv4 or IPv6 literal.
 */
#include "platform/echo_probe.h"

#include <QByteArray>
#include <arpa/inet.h>

#include "platform/instalavel.h"
#include "platform/linux/ping_echo_probe.h"

namespace {

Instalavel<EchoProbe>& instalado() {
  // Made on first call; after a null is installed, the lambda makes a new ping probe again.
  static Instalavel<EchoProbe> i([] { return std::make_shared<PingEchoProbe>(); });
  return i;
}

}  // namespace

bool EchoProbe::enderecoValido(const QString& endereco) {
  const QByteArray a = endereco.toLatin1();
  // Empty text and text over 64 bytes are refused before parsing.
  if (a.isEmpty() || a.size() > 64 || endereco.size() != a.size()) return false;
  // Sized for an IPv6 address, which also holds an IPv4 address's 4 bytes.
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, a.constData(), buffer) == 1 || ::inet_pton(AF_INET6, a.constData(), buffer) == 1;
}

std::shared_ptr<EchoProbe> EchoProbe::padrao() { return instalado().obter(); }

void EchoProbe::definirPadrao(std::shared_ptr<EchoProbe> probe) { instalado().definir(std::move(probe)); }
