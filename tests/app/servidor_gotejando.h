/*
 * Keeps every accepted loopback connection open and trickles it an HTTP answer that never ends,
 * one byte per client each `intervalo`, from one thread that the constructor starts. Each turn
 * waits up to 100 ms for a new connection. Once a tick is due, it drains what each client sent and
 * sends that client its next byte. The sockets close only when parar() or the destructor ends the
 * loop.
 */
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A print server on loopback that accepts every connection and sends its answer one byte every
// `intervalo`: no single wait of the client ever runs out. `parar` ends every connection.
class ServidorGotejando {
 public:
  explicit ServidorGotejando(std::chrono::milliseconds intervalo) : _intervalo(intervalo) {
    _ouvinte = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A zeroed port lets the kernel pick a free one, which getsockname reads back; on failure no
    // thread starts and the port stays 0.
    if (_ouvinte < 0 || ::bind(_ouvinte, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_ouvinte, 8) != 0)
      return;
    socklen_t n = sizeof a;
    ::getsockname(_ouvinte, reinterpret_cast<sockaddr*>(&a), &n);
    _porta = ntohs(a.sin_port);
    _fio = std::thread([this] { servir(); });
  }
  ~ServidorGotejando() {
    parar();
    if (_fio.joinable()) _fio.join();
    if (_ouvinte >= 0) ::close(_ouvinte);
  }
  void parar() { _fim = true; }
  std::string endereco() const { return "127.0.0.1:" + std::to_string(_porta); }
  int conexoes() const { return _conexoes; }

 private:
  void servir() {
    const std::string resposta = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nX-Espera: ";
    std::vector<std::pair<int, std::size_t>> clientes;  // socket, bytes sent
    auto proximo = std::chrono::steady_clock::now();
    while (!_fim) {
      pollfd p{_ouvinte, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        const int c = ::accept(_ouvinte, nullptr, nullptr);
        if (c >= 0) {
          clientes.emplace_back(c, 0);
          ++_conexoes;
        }
      }
      if (std::chrono::steady_clock::now() < proximo) continue;
      // Stepping from the last deadline rather than from now keeps the ticks on a fixed schedule
      // when a poll wait overruns.
      proximo += _intervalo;
      for (auto& [c, enviados] : clientes) {
        // The request is read and dropped; the answer never ends.
        char lixo[4096];
        while (::recv(c, lixo, sizeof lixo, MSG_DONTWAIT) > 0) {
        }
        // Past the fixed head, filler 'a' bytes lengthen the X-Espera value forever, so the header
        // block never ends.
        const char b = enviados < resposta.size() ? resposta[enviados] : 'a';
        ::send(c, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++enviados;
      }
    }
    for (auto& [c, enviados] : clientes) ::close(c);
  }

  std::chrono::milliseconds _intervalo;
  int _ouvinte = -1;
  int _porta = 0;
  std::atomic<bool> _fim{false};
  std::atomic<int> _conexoes{0};
  std::thread _fio;
};
