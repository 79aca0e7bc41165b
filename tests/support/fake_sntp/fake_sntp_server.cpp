/*
 * Serves SNTP on an ephemeral loopback UDP port from one background thread that the constructor
 * starts and the destructor stops. Each datagram of at least 48 bytes is counted, then answered
 * according to the mode. The reply echoes the request's transmit stamp and carries either the time
 * set through definirHora or the system clock. That time is shared with the thread under _mutex.
 */
#include "fake_sntp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Writes v big-endian: for v = 0x0102030405060708, p[0] gets 0x01 and p[7] gets 0x08.
void gravar64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

// NTP stamp: the high 32 bits hold seconds since 1900 (2208988800 s before the Unix epoch) and the
// low 32 bits hold the fraction of a second; 1500 ms gives seconds 2208988801 and fraction (500 <<
// 32) / 1000 = 0x80000000.
uint64_t carimbo(int64_t msUnix) {
  const uint64_t segundos = static_cast<uint64_t>(msUnix / 1000) + 2208988800ULL;
  const uint64_t fracao = (static_cast<uint64_t>(msUnix % 1000) << 32) / 1000;
  return (segundos << 32) | fracao;
}

int64_t relogio() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FakeSntpServer::FakeSntpServer(Modo modo) : _modo(modo) {
  _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (_fd < 0) throw std::runtime_error("FakeSntpServer: socket");
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endereco.sin_port = 0;
  socklen_t tamanho = sizeof endereco;
  // Port 0 lets the kernel pick a port, and getsockname reads the chosen one back; on failure the
  // socket is closed here because no destructor runs after a throwing constructor.
  if (::bind(_fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
      ::getsockname(_fd, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
    ::close(_fd);
    throw std::runtime_error("FakeSntpServer: bind");
  }
  _porta = ntohs(endereco.sin_port);
  // Started last, once _fd and _porta are set.
  _thread = std::thread([this] { executar(); });
}

FakeSntpServer::~FakeSntpServer() {
  // The thread sees _parar within one 20 ms poll; the socket is closed only after the join, so the
  // thread never polls a closed descriptor.
  _parar = true;
  _thread.join();
  ::close(_fd);
}

void FakeSntpServer::definirHora(int64_t msUnix) {
  std::lock_guard trava(_mutex);
  _hora = msUnix;
}

void FakeSntpServer::executar() {
  while (!_parar) {
    pollfd p{_fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    unsigned char pedido[512];
    sockaddr_in cliente{};
    socklen_t tamanho = sizeof cliente;
    const ssize_t n =
        ::recvfrom(_fd, pedido, sizeof pedido, 0, reinterpret_cast<sockaddr*>(&cliente), &tamanho);
    // Datagrams shorter than an NTP header are dropped without being counted.
    if (n < 48) continue;
    ++_pedidos;
    if (_modo == Modo::Silencio) continue;

    int64_t hora = 0;
    {
      std::lock_guard trava(_mutex);
      hora = _hora.value_or(relogio());
    }
    unsigned char resposta[48] = {};
    resposta[0] = 0x24;  // LI 0, VN 4, mode 4
    resposta[1] = 1;     // stratum 1
    // The originate stamp (bytes 24-31) is the request's transmit stamp (bytes 40-47); the receive
    // and transmit stamps both carry the same time.
    std::memcpy(resposta + 24, pedido + 40, 8);
    gravar64(resposta + 32, carimbo(hora));
    gravar64(resposta + 40, carimbo(hora));

    auto enviar = [&](const unsigned char* dados, size_t tamanhoDados) {
      ::sendto(_fd, dados, tamanhoDados, 0, reinterpret_cast<sockaddr*>(&cliente), tamanho);
    };
    unsigned char errada[48];
    std::memcpy(errada, resposta, 48);
    errada[31] ^= 0x01;  // another originate time stamp
    switch (_modo) {
      case Modo::OrigemErrada:
        enviar(errada, 48);
        break;
      case Modo::KissOfDeath:
        resposta[1] = 0;
        enviar(resposta, 48);
        break;
      case Modo::Dessincronizado:
        resposta[0] = static_cast<unsigned char>(0xC0 | 0x24);
        enviar(resposta, 48);
        break;
      case Modo::Curto:
        enviar(resposta, 47);
        break;
      case Modo::LixoAntes:
        enviar(errada, 48);
        enviar(resposta, 48);
        break;
      default:
        enviar(resposta, 48);
        break;
    }
  }
}
