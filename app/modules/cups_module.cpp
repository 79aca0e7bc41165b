// libcloudnorvale_cups.so: the printer inventory's libcups side (libcups brings gnutls, krb5
// and avahi, which nothing else in the app needs).
#include <cups/cups.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "modules/modulos_abi.h"

namespace {

// Longest wait to connect to the print server.
constexpr int kConexaoCupsMs = 5000;
// How often a wait for the server's answer looks at the inventory's deadline.
constexpr double kVerificacaoCupsS = 0.25;

// Ends the connection's socket at the inventory's deadline, so that a server that keeps
// answering a byte at a time cannot hold libcups' reads past it. Ended before the connection
// is closed, so that it never touches a socket number used again.
class PrazoDaConexao {
 public:
  PrazoDaConexao(int fd, std::chrono::steady_clock::time_point limite)
      : _fio([this, fd, limite] {
          std::unique_lock trava(_mutex);
          if (_cv.wait_until(trava, limite, [this] { return _fim; })) return;
          _esgotado = true;
          ::shutdown(fd, SHUT_RDWR);
        }) {}
  ~PrazoDaConexao() {
    {
      std::lock_guard trava(_mutex);
      _fim = true;
    }
    _cv.notify_one();
    _fio.join();
  }
  bool esgotado() {
    std::lock_guard trava(_mutex);
    return _esgotado;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _fim = false;
  bool _esgotado = false;
  std::thread _fio;
};

// Asked on every wait that ran out: go on waiting only while the deadline is ahead.
int antesDoPrazo(http_t*, void* dados) {
  return std::chrono::steady_clock::now() < *static_cast<std::chrono::steady_clock::time_point*>(dados) ? 1 : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool cloudnorvale_destinos_cups(QList<CnDestinoCups>* destinos,
                                                                                   QString* erro) {
  // A connection of our own, so that a server that does not answer fails within the limit
  // (libcups' default connection waits minutes), and only that server is asked.
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrazoInventarioImpressorasMs);
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              std::min(kConexaoCupsMs, kPrazoInventarioImpressorasMs), nullptr);
  if (http == nullptr) {
    *erro = QStringLiteral("servidor de impressão indisponível (%1): %2")
                .arg(QString::fromUtf8(cupsServer()), QString::fromUtf8(cupsLastErrorString()));
    return false;
  }
  struct Fechar {
    http_t* http;
    ~Fechar() { httpClose(http); }
  } fechar{http};
  // A wait goes on only while the deadline is ahead; the deadline also ends the socket, however
  // the server trickles its answer.
  httpSetTimeout(http, kVerificacaoCupsS, &antesDoPrazo, &limite);
  cups_dest_t* lista = nullptr;
  int n = 0;
  bool esgotado = false;
  {
    PrazoDaConexao prazo(httpGetFd(http), limite);
    n = cupsGetDests2(http, &lista);
    esgotado = prazo.esgotado() || std::chrono::steady_clock::now() >= limite;
  }
  if (esgotado || (n <= 0 && (cupsLastError() > IPP_STATUS_OK_CONFLICTING || httpError(http) != 0))) {
    QString texto = QString::fromUtf8(cupsLastErrorString());
    if (httpError(http) != 0) texto = QString::fromLocal8Bit(std::strerror(httpError(http)));
    if (esgotado) {
      texto = QStringLiteral("servidor de impressão sem resposta completa em %1 s").arg(kPrazoInventarioImpressorasMs / 1000);
    }
    cupsFreeDests(n, lista);
    *erro = texto.isEmpty() ? QStringLiteral("servidor de impressão indisponível") : texto;
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const cups_dest_t& d = lista[i];
    if (d.instance != nullptr) continue;  // instances repeat their queue
    CnDestinoCups destino;
    destino.nome = QString::fromUtf8(d.name);
    destino.padrao = d.is_default != 0;
    for (int j = 0; j < d.num_options; ++j) {
      destino.opcoes.insert(QString::fromUtf8(d.options[j].name), QString::fromUtf8(d.options[j].value));
    }
    destinos->append(std::move(destino));
  }
  cupsFreeDests(n, lista);
  return true;
}
