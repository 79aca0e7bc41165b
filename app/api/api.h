#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "api/interceptador.h"
#include "api/json_limitado.h"
#include "api/response_api.h"
#include "api/resposta_http.h"

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// Client of the service's web interface. Every call ends in a normalised `ResponseAPI`;
// no failure (network, deadline, unreadable answer) ever leaves this class as an exception.
// The base address and the total deadline of a call come from the settings at each call.
class API {
 public:
  using Cabecalhos = QList<QPair<QString, QString>>;

  QCoro::Task<Cabecalhos> _defineHeader();

  // POST of the body's JSON text to base + "/" + caminho. A request record passes its
  // `toJson()`; a plain text passes a JSON string.
  QCoro::Task<ResponseAPI> post(QString caminho, nlohmann::ordered_json corpo);
  // GET of the remote-support list, the only list the service publishes.
  QCoro::Task<ResponseAPI> get();

  // As `post` and `get`, with the answer handed to `leitor` on the thread that read it, where it
  // is also freed: only what the reader gives (a record) comes back to the caller's thread. An
  // error of the reader is raised here. A call without an answer gives the reader an empty one.
  template <typename Leitor>
  QCoro::Task<std::invoke_result_t<Leitor&, ResponseAPI&&>> post(QString caminho, nlohmann::ordered_json corpo,
                                                                  Leitor leitor);
  template <typename Leitor>
  QCoro::Task<std::invoke_result_t<Leitor&, ResponseAPI&&>> get(Leitor leitor);
  // What a download gave: the answer's status and headers (status not examined; `corpo` stays
  // empty), or none, and then no file is left; when its body could not be written, the system's
  // reason ("No space left on device").
  struct Baixado {
    std::optional<RespostaHttp> resposta;
    QString naoGravado;
    QString motivo;  // without an answer: what came instead, for the log
  };
  // GET of an absolute address, its body written to `arquivo` (a new file, 0600) as it arrives,
  // on a thread of its own with its own network access: reading and writing hundreds of MiB is
  // never the interface thread's work, nor is removing the file of a failed one. The body is
  // asked for as it is stored, not compressed: an encoded body would be inflated by the client,
  // whole, in memory; one sent encoded all the same is no answer. It follows at most
  // kRedirecionamentos redirects, to any address but from https to anything else.
  QCoro::Task<Baixado> download(QUrl endereco, QString arquivo);

  // Body text decoded by the answer's charset, then: "true" -> {"sucesso":true}; a JSON array
  // -> {"sucesso":true,"objeto":array}; a JSON object as it is; anything else -> empty. A body
  // larger or nested deeper than the bounds of JsonLimitado is unusable: empty as well.
  // An empty answer's `motivo` names its status, its type and why its body was not read.
  static ResponseAPI processResponse(const RespostaHttp& resposta);

  // Service calls follow a redirect only within the service's origin (scheme, host and port):
  // another host would get the call's body and its answer would pass for the service's. Either
  // kind follows at most this many; a refused redirect ends the call as no answer. The client
  // follows them itself, each as a request of its own, so that each is weighed before it is sent.
  static constexpr int kRedirecionamentos = 5;
  // Leaves a request's redirects to its sender: the network client then follows none.
  static void limitarRedirecionamentos(QNetworkRequest& request);
  // Where a redirect answer (301, 302, 303, 307, 308 with a Location) to a request for `de` points.
  static std::optional<QUrl> destinoDoRedirecionamento(const RespostaHttp& resposta, const QUrl& de);

  // The largest body read from an answer of the service, and from a download (installers and
  // support tools are far larger than any answer). A longer body ends the call as no answer.
  static constexpr qint64 kLimiteResposta = JsonLimitado::kTamanhoMaximo;
  static constexpr qint64 kLimiteDownload = 256 * 1024 * 1024;
  // Test hook: replaces both limits (0 restores the ones above).
  static void definirLimites(qint64 resposta, qint64 download);

  // The one HTTP client of the app, created on first use (after the application object).
  static QNetworkAccessManager& cliente();
  static Interceptador& interceptador();
  // Test hook: replaces the interceptor of the shared client (null restores the identity one).
  static void definirInterceptador(std::shared_ptr<Interceptador> interceptador);

  // Waits for a sent reply to end, aborting it when `prazoMs` (> 0) runs out first or its body
  // grows past `limiteBytes`, and gives the HTTP answer, or none when no complete answer arrived
  // (network error, abort, deadline, size, a failed write to `destino`). HTTP error statuses are
  // answers like any other. The body goes to `destino` as it arrives when one is given (the
  // answer's `corpo` then stays empty). Without an answer, `motivo` (when given) says what came
  // instead. Takes ownership of the reply.
  static QCoro::Task<std::optional<RespostaHttp>> aguardarResposta(QNetworkReply* reply, int prazoMs,
                                                                   qint64 limiteBytes, QIODevice* destino = nullptr,
                                                                   QString* motivo = nullptr);
  // The most a reply holds unread: it stops taking bytes from the connection until they are read.
  static constexpr qint64 kBufferLeitura = 1024 * 1024;
  static qint64 limiteResposta();
  static qint64 limiteDownload();

  // Text of a body by the charset of its content type; JSON without a charset is UTF-8.
  static QString decodificarCorpo(const QByteArray& corpo, const QByteArray& tipoConteudo);

 private:
  using Consumidor = std::function<void(ResponseAPI&&)>;
  template <typename Leitor>
  QCoro::Task<std::invoke_result_t<Leitor&, ResponseAPI&&>> _lido(QByteArray metodo, QString caminho,
                                                                   nlohmann::ordered_json corpo, Leitor leitor);
  // Sends the call and runs `consumir` on the answer, off the interface thread when there is one.
  QCoro::Task<void> _consumir(QByteArray metodo, QString caminho, nlohmann::ordered_json corpo, Consumidor consumir);
  QCoro::Task<std::optional<RespostaHttp>> _enviar(QByteArray metodo, QUrl url, QByteArray corpo, qint64 limite,
                                                   QString* motivo);
  // The request to `url` with the headers of `_defineHeader` and `extras`, as the interceptor leaves it.
  QCoro::Task<QNetworkRequest> _pedido(QUrl url, Cabecalhos extras = {});
};

template <typename Leitor>
QCoro::Task<std::invoke_result_t<Leitor&, ResponseAPI&&>> API::post(QString caminho, nlohmann::ordered_json corpo,
                                                                     Leitor leitor) {
  return _lido("POST", std::move(caminho), std::move(corpo), std::move(leitor));
}

template <typename Leitor>
QCoro::Task<std::invoke_result_t<Leitor&, ResponseAPI&&>> API::get(Leitor leitor) {
  return _lido("GET", QStringLiteral("Publico/ListaAcessoRemoto"), nlohmann::ordered_json(), std::move(leitor));
}

template <typename Leitor>
QCoro::Task<std::invoke_result_t<Leitor&, ResponseAPI&&>> API::_lido(QByteArray metodo, QString caminho,
                                                                      nlohmann::ordered_json corpo, Leitor leitor) {
  using Registro = std::invoke_result_t<Leitor&, ResponseAPI&&>;
  std::optional<Registro> registro;
  std::exception_ptr erro;
  // Runs on the reading thread; the caller's frame waits for it, so the references stay valid.
  Consumidor consumir = [&registro, &erro, &leitor](ResponseAPI&& resposta) {
    try {
      registro.emplace(leitor(std::move(resposta)));
    } catch (...) {
      erro = std::current_exception();
    }
  };
  co_await _consumir(std::move(metodo), std::move(caminho), std::move(corpo), std::move(consumir));
  if (erro) std::rethrow_exception(erro);
  co_return std::move(*registro);
}
