#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

// An SNTP server on 127.0.0.1 that answers each request in its own thread, the way it is told:
// with a chosen time, not at all, or with replies a client must refuse.
class FakeSntpServer {
 public:
  enum class Modo {
    Responder,        // a proper server reply
    Silencio,         // reads requests and never answers
    OrigemErrada,     // a reply that does not echo the request's transmit time stamp
    KissOfDeath,      // stratum 0
    Dessincronizado,  // leap indicator 3 (clock not synchronised)
    Curto,            // a 47-byte reply
    LixoAntes,        // one refusable reply, then a proper one
  };

  explicit FakeSntpServer(Modo modo = Modo::Responder);
  ~FakeSntpServer();
  FakeSntpServer(const FakeSntpServer&) = delete;
  FakeSntpServer& operator=(const FakeSntpServer&) = delete;

  uint16_t porta() const { return _porta; }
  // The time the server reports, in milliseconds since 1970; its own clock when not set.
  void definirHora(int64_t msUnix);
  int pedidos() const { return _pedidos.load(); }

 private:
  void executar();

  Modo _modo;
  int _fd = -1;
  uint16_t _porta = 0;
  std::atomic<bool> _parar{false};
  std::atomic<int> _pedidos{0};
  std::mutex _mutex;
  std::optional<int64_t> _hora;
  std::thread _thread;
};
