// libcloudnorvale_cups.so: the printer inventory's libcups side (libcups brings gnutls, krb5
// and avahi, which nothing else in the app needs).
#include <cups/cups.h>
#include <cstring>

#include "modules/modulos_abi.h"

namespace {

// Longest wait for the print server: to connect, and for each part of its answer.
constexpr int kLimiteCupsMs = 5000;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool cloudnorvale_destinos_cups(QList<CnDestinoCups>* destinos,
                                                                                   QString* erro) {
  // A connection of our own, so that a server that does not answer fails within the limit
  // (libcups' default connection waits minutes), and only that server is asked.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kLimiteCupsMs,
                              nullptr);
  if (http == nullptr) {
    *erro = QStringLiteral("servidor de impressão indisponível (%1): %2")
                .arg(QString::fromUtf8(cupsServer()), QString::fromUtf8(cupsLastErrorString()));
    return false;
  }
  struct Fechar {
    http_t* http;
    ~Fechar() { httpClose(http); }
  } fechar{http};
  // No callback: a wait that reaches the limit ends the request with an error.
  httpSetTimeout(http, kLimiteCupsMs / 1000.0, nullptr, nullptr);
  cups_dest_t* lista = nullptr;
  const int n = cupsGetDests2(http, &lista);
  if (n <= 0 && (cupsLastError() > IPP_STATUS_OK_CONFLICTING || httpError(http) != 0)) {
    QString texto = QString::fromUtf8(cupsLastErrorString());
    if (httpError(http) != 0) texto = QString::fromLocal8Bit(std::strerror(httpError(http)));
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
