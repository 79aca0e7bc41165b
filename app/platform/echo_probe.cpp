#include "platform/echo_probe.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <mutex>

#include "platform/linux/ping_echo_probe.h"

namespace {

std::mutex& mutexPadrao() {
  static std::mutex m;
  return m;
}

std::shared_ptr<EchoProbe>& instalado() {
  static std::shared_ptr<EchoProbe> p;
  return p;
}

}  // namespace

bool EchoProbe::enderecoValido(const QString& endereco) {
  const QByteArray a = endereco.toLatin1();
  if (a.isEmpty() || a.size() > 64 || endereco.size() != a.size()) return false;
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, a.constData(), buffer) == 1 || ::inet_pton(AF_INET6, a.constData(), buffer) == 1;
}

std::shared_ptr<EchoProbe> EchoProbe::padrao() {
  std::lock_guard trava(mutexPadrao());
  if (!instalado()) instalado() = std::make_shared<PingEchoProbe>();
  return instalado();
}

void EchoProbe::definirPadrao(std::shared_ptr<EchoProbe> probe) {
  std::lock_guard trava(mutexPadrao());
  instalado() = std::move(probe);
}
