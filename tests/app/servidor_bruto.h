#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP listener on a loopback address that answers each request with the bytes its responder
// gives, whatever they are (a cut body, broken chunks, a redirect), then closes the connection;
// no bytes close it without an answer. It counts its connections, TLS or not, and keeps every
// request it read.
class ServidorBruto {
 public:
  struct Pedido {
    std::string metodo;
    std::string caminho;
    std::string cabecalhos;
    std::string corpo;
  };
  using Responder = std::function<std::string(const Pedido&)>;

  explicit ServidorBruto(Responder responder, const char* endereco = "127.0.0.1") : _responder(std::move(responder)) {
    _ouvinte = ::socket(AF_INET, SOCK_STREAM, 0);
    const int sim = 1;
    ::setsockopt(_ouvinte, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, endereco, &a.sin_addr);
    if (_ouvinte < 0 || ::bind(_ouvinte, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_ouvinte, 16) != 0)
      return;
    socklen_t n = sizeof a;
    ::getsockname(_ouvinte, reinterpret_cast<sockaddr*>(&a), &n);
    _porta = ntohs(a.sin_port);
    _fio = std::thread([this] { servir(); });
  }
  ~ServidorBruto() {
    _fim = true;
    if (_fio.joinable()) _fio.join();
    if (_ouvinte >= 0) ::close(_ouvinte);
  }
  ServidorBruto(const ServidorBruto&) = delete;
  ServidorBruto& operator=(const ServidorBruto&) = delete;

  int porta() const { return _porta; }
  int conexoes() const { return _conexoes; }
  std::vector<Pedido> pedidos() const {
    std::lock_guard<std::mutex> trava(_mutex);
    return _pedidos;
  }
  // Changes what the responder reads (a test's table row) under the lock it is called with: the
  // listener's thread may still answer a late request of the row before.
  template <typename F>
  void mudar(F mudanca) {
    std::lock_guard<std::mutex> trava(_mutex);
    mudanca();
  }
  // How many requests reached `caminho` (as sent, e.g. "/api/Servidor/VerificaVersaoCloud").
  int pedidosA(const std::string& caminho) const {
    int n = 0;
    for (const Pedido& p : pedidos()) n += p.caminho == caminho ? 1 : 0;
    return n;
  }

 private:
  void servir() {
    while (!_fim) {
      pollfd p{_ouvinte, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(_ouvinte, nullptr, nullptr);
      if (c < 0) continue;
      ++_conexoes;
      Pedido pedido;
      if (ler(c, pedido)) {
        std::string resposta;
        {
          std::lock_guard<std::mutex> trava(_mutex);
          _pedidos.push_back(pedido);
          resposta = _responder(pedido);
        }
        for (std::size_t enviados = 0; enviados < resposta.size() && !_fim;) {
          const ssize_t n = ::send(c, resposta.data() + enviados, resposta.size() - enviados, MSG_NOSIGNAL);
          if (n <= 0) break;
          enviados += static_cast<std::size_t>(n);
        }
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  // The request's head and the body its length announces, within 5 s.
  bool ler(int c, Pedido& pedido) {
    std::string dados;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t fimDaCabeca = std::string::npos;
    std::size_t total = 0;
    while (std::chrono::steady_clock::now() < limite && !_fim) {
      if (fimDaCabeca != std::string::npos && dados.size() >= total) break;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char bloco[65536];
      const ssize_t n = ::recv(c, bloco, sizeof bloco, 0);
      if (n <= 0) return false;
      dados.append(bloco, static_cast<std::size_t>(n));
      if (fimDaCabeca == std::string::npos && (fimDaCabeca = dados.find("\r\n\r\n")) != std::string::npos) {
        pedido.cabecalhos = dados.substr(0, fimDaCabeca);
        std::size_t tamanho = 0;
        for (const char* nome : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
          const std::size_t i = pedido.cabecalhos.find(nome);
          if (i != std::string::npos) tamanho = std::strtoul(pedido.cabecalhos.c_str() + i + 17, nullptr, 10);
        }
        total = fimDaCabeca + 4 + tamanho;
      }
    }
    if (fimDaCabeca == std::string::npos) return false;
    const std::size_t espaco = pedido.cabecalhos.find(' ');
    const std::size_t segundo = pedido.cabecalhos.find(' ', espaco + 1);
    pedido.metodo = pedido.cabecalhos.substr(0, espaco);
    pedido.caminho = pedido.cabecalhos.substr(espaco + 1, segundo - espaco - 1);
    pedido.corpo = dados.substr(fimDaCabeca + 4);
    return true;
  }

  Responder _responder;
  int _ouvinte = -1;
  int _porta = 0;
  std::atomic<bool> _fim{false};
  std::atomic<int> _conexoes{0};
  mutable std::mutex _mutex;
  std::vector<Pedido> _pedidos;
  std::thread _fio;
};

// A whole HTTP/1.1 answer: status line, the given headers, the length of `corpo` unless the headers
// name one or chunks, and the body as it is.
inline std::string respostaHttp(int status, const std::string& cabecalhos, const std::string& corpo) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + cabecalhos;
  if (cabecalhos.find("Content-Length") == std::string::npos && cabecalhos.find("chunked") == std::string::npos)
    r += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
  return r + "\r\n" + corpo;
}
