#include "api/api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include "infra/entrega.h"
#include "infra/registro_log.h"
#include "infra/settings.h"
#include "platform/private_folder.h"

namespace {

// The errno of a download's failed write, kept on its file.
constexpr char kErrnoDaGravacao[] = "errnoDaGravacao";

struct Limites {
  qint64 resposta = API::kLimiteResposta;
  qint64 download = API::kLimiteDownload;
};

Limites& limitesAtuais() {
  static Limites limites;
  return limites;
}

std::shared_ptr<Interceptador>& interceptadorAtual() {
  static std::shared_ptr<Interceptador> atual = std::make_shared<Interceptador>();
  return atual;
}

int portaDe(const QUrl& url) {
  return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool mesmaOrigem(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portaDe(a) == portaDe(b);
}

QString origemDe(const QUrl& url) {
  return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Why the redirect from `de` to `para` is not followed; empty when it is.
QString recusaDoRedirecionamento(const QUrl& de, const QUrl& para, bool download, int seguidos) {
  if (seguidos >= API::kRedirecionamentos)
    return QStringLiteral("mais de %1 redirecionamentos (o último para %2)")
        .arg(API::kRedirecionamentos)
        .arg(origemDe(para));
  if (!download && !mesmaOrigem(de, para))
    return QStringLiteral("redirecionamento para outra origem recusado: %1 -> %2").arg(origemDe(de), origemDe(para));
  if (download && de.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
      para.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return QStringLiteral("redirecionamento de https para %1 recusado").arg(origemDe(para));
  return {};
}

// What is left of a deadline of `prazoMs` (0: none) after `relogio`'s time; never 0 once begun.
int prazoRestante(int prazoMs, const QElapsedTimer& relogio) {
  if (prazoMs <= 0) return 0;
  return static_cast<int>(std::max<qint64>(1, prazoMs - relogio.elapsed()));
}

// A request body the client can send once only. It resends a request whose connection closed
// before the answer came, unless the body cannot be read again: a call that the service may
// have taken already must not reach it twice.
class CorpoDeUmaVez : public QIODevice {
 public:
  CorpoDeUmaVez(QByteArray dados, QObject* pai) : QIODevice(pai), _dados(std::move(dados)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return _dados.size() - _lidos; }
  bool atEnd() const override { return _lidos >= _dados.size(); }
  // Once an answer has begun the request is not sent again; the client may still rewind the body
  // as it reads a 307 or 308 (which it then leaves to us).
  bool reset() override {
    if (_lidos != 0 && !_respondido) return false;
    _lidos = 0;
    return true;
  }
  void respondido() { _respondido = true; }

 protected:
  qint64 readData(char* destino, qint64 maximo) override {
    const qint64 n = std::min<qint64>(maximo, _dados.size() - _lidos);
    if (n <= 0) return _lidos >= _dados.size() ? -1 : 0;
    std::memcpy(destino, _dados.constData() + _lidos, static_cast<std::size_t>(n));
    _lidos += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray _dados;
  qint64 _lidos = 0;
  bool _respondido = false;
};

// Errors that mean no complete HTTP answer arrived. The other error codes of a reply stand for
// an HTTP status (404, 500 ...) whose answer is whole and is handed on like a 200.
bool falhaDeTransporte(QNetworkReply::NetworkError erro) {
  const int codigo = static_cast<int>(erro);
  if (codigo == QNetworkReply::NoError) return false;
  if (codigo < 100) return true;                      // connection, timeout, abort, TLS
  if (codigo < 200) return true;                      // proxy
  if (erro == QNetworkReply::ProtocolUnknownError) return true;
  if (erro == QNetworkReply::ProtocolFailure) return true;  // broken framing
  if (erro == QNetworkReply::ContentReSendError) return true;  // closed before the answer, not sent again
  return false;
}

struct TipoConteudo {
  QByteArray midia;    // lower case, no parameters
  QByteArray charset;  // lower case, unquoted; empty when absent
};

TipoConteudo lerTipoConteudo(const QByteArray& valor) {
  TipoConteudo tipo;
  const QList<QByteArray> partes = valor.split(';');
  if (partes.isEmpty()) return tipo;
  tipo.midia = partes.first().trimmed().toLower();
  for (qsizetype i = 1; i < partes.size(); ++i) {
    const QByteArray p = partes[i].trimmed();
    const qsizetype igual = p.indexOf('=');
    if (igual < 0 || p.left(igual).trimmed().toLower() != "charset") continue;
    QByteArray cs = p.mid(igual + 1).trimmed();
    if (cs.size() >= 2 && cs.startsWith('"') && cs.endsWith('"')) cs = cs.mid(1, cs.size() - 2);
    tipo.charset = cs.toLower();
  }
  return tipo;
}

bool midiaJson(const QByteArray& midia) {
  return midia == "application/json" || midia == "text/json" || midia.endsWith("+json");
}

// A call that ended without a usable answer, and what came instead. The screens say only that
// the service could not be reached; the log says what it was.
void registrarSemResposta(const QString& caminho, const QString& motivo) {
  RegistroLog::instancia().info(QStringLiteral("Serviço sem resposta utilizável"),
                                DadosLog{{QStringLiteral("caminho"), caminho}, {QStringLiteral("motivo"), motivo}});
}

// Answers are read on threads of their own: even within the bounds, reading a large answer takes
// long enough to be felt on the interface thread, and the global pool may be busy with other work.
QThreadPool& leitores() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process, like the shared client
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

// Downloads run for minutes: a pool of their own, so that they never hold up an answer's reading.
// Each is aborted as the app quits, and the application object's end waits for them (a bounded
// wait), so that none outlives it.
QThreadPool& baixadores() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(2);
    qAddPostRoutine([] { baixadores().waitForDone(5000); });
    return p;
  }();
  return *pool;
}

// The download of `request` into `destino`, following its redirects by the rules of downloads;
// the file keeps only the last answer's body.
QCoro::Task<void> aguardarNoFio(QNetworkAccessManager& rede, QNetworkRequest request, int prazoMs, qint64 limite,
                                QFile& destino, std::optional<RespostaHttp>& resposta, QString& motivo,
                                QEventLoop& loop, bool& terminou) {
  try {
    QElapsedTimer relogio;
    relogio.start();
    QUrl url = request.url();
    for (int seguidos = 0;; ++seguidos) {
      request.setUrl(url);
      QNetworkReply* reply = rede.get(request);
      reply->setReadBufferSize(API::kBufferLeitura);
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, reply, &QNetworkReply::abort);
      resposta = co_await API::aguardarResposta(reply, prazoRestante(prazoMs, relogio), limite, &destino, &motivo);
      if (!resposta) break;
      const std::optional<QUrl> para = API::destinoDoRedirecionamento(*resposta, url);
      if (!para) break;
      motivo = recusaDoRedirecionamento(url, *para, true, seguidos);
      if (!motivo.isEmpty() || QCoreApplication::closingDown() || !destino.resize(0) || !destino.seek(0)) {
        if (motivo.isEmpty()) motivo = QStringLiteral("download interrompido");
        resposta.reset();
        break;
      }
      url = *para;
    }
  } catch (...) {
    resposta.reset();
  }
  terminou = true;
  loop.quit();
}

// The encoding of a body sent though none was asked for; empty for a body as stored.
QByteArray codificacaoDe(const RespostaHttp& resposta) {
  for (const auto& [nome, valor] : resposta.cabecalhos) {
    if (nome.compare("Content-Encoding", Qt::CaseInsensitive) != 0) continue;
    const QByteArray v = valor.trimmed().toLower();
    if (!v.isEmpty() && v != "identity") return v;
  }
  return {};
}

// One download on the calling worker thread, with a client and an event loop of its own, so that
// every arrival is read and written here. The file of a failed one is removed here too: hundreds
// of MiB take a tenth of a second to remove.
API::Baixado baixarNoFio(const QNetworkRequest& request, int prazoMs, qint64 limite, const QString& arquivo) {
  API::Baixado baixado = [&] {
    API::Baixado b;
    // Unbuffered: a write that fails (a full disk) fails at once, with its reason.
    QFile destino(arquivo);
    if (!destino.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
      b.naoGravado = destino.errorString();
      return b;
    }
    {
      QNetworkAccessManager rede;
      QEventLoop loop;
      bool terminou = false;
      QCoro::Task<void> espera =
          aguardarNoFio(rede, request, prazoMs, limite, destino, b.resposta, b.motivo, loop, terminou);
      if (!terminou) loop.exec();
    }
    if (destino.error() != QFileDevice::NoError) {
      b.resposta.reset();
      const QVariant erro = destino.property(kErrnoDaGravacao);
      b.naoGravado = erro.isValid() ? QString::fromLocal8Bit(std::strerror(erro.toInt())) : destino.errorString();
    }
    destino.close();
    if (b.resposta) {
      const QByteArray codificacao = codificacaoDe(*b.resposta);
      if (!codificacao.isEmpty()) {
        b.resposta.reset();
        b.motivo = QStringLiteral("corpo codificado (%1) embora pedido sem codificação")
                       .arg(QString::fromLatin1(codificacao));
      }
    }
    return b;
  }();
  if (!baixado.resposta) QFile::remove(arquivo);
  return baixado;
}


}  // namespace

QNetworkAccessManager& API::cliente() {
  static QPointer<QNetworkAccessManager> cliente;
  if (cliente.isNull()) cliente = new QNetworkAccessManager(QCoreApplication::instance());
  return *cliente;
}

Interceptador& API::interceptador() { return *interceptadorAtual(); }

qint64 API::limiteResposta() { return limitesAtuais().resposta; }
qint64 API::limiteDownload() { return limitesAtuais().download; }

void API::definirLimites(qint64 resposta, qint64 download) {
  limitesAtuais().resposta = resposta > 0 ? resposta : kLimiteResposta;
  limitesAtuais().download = download > 0 ? download : kLimiteDownload;
}

void API::definirInterceptador(std::shared_ptr<Interceptador> interceptador) {
  interceptadorAtual() = interceptador ? std::move(interceptador) : std::make_shared<Interceptador>();
}

QCoro::Task<API::Cabecalhos> API::_defineHeader() {
  co_return Cabecalhos{{QStringLiteral("accept"), QStringLiteral("*/*")},
                       {QStringLiteral("content-type"), QStringLiteral("application/json")}};
}

QCoro::Task<ResponseAPI> API::post(QString caminho, nlohmann::ordered_json corpo) {
  return post(std::move(caminho), std::move(corpo), [](ResponseAPI&& r) { return std::move(r); });
}

QCoro::Task<ResponseAPI> API::get() {
  return get([](ResponseAPI&& r) { return std::move(r); });
}

QCoro::Task<void> API::_consumir(QByteArray metodo, QString caminho, nlohmann::ordered_json corpo,
                                 Consumidor consumir) {
  std::optional<RespostaHttp> resposta;
  QString motivo;
  try {
    // Locals, not temporaries, around each co_await: g++ 12 mishandles temporaries that
    // must live across a suspension.
    QByteArray dados;
    if (metodo != "GET") {
      dados = QByteArray::fromStdString(corpo.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    QUrl url(Settings::apiUrl() + QLatin1Char('/') + caminho);
    resposta = co_await _enviar(std::move(metodo), std::move(url), std::move(dados), limiteResposta(), &motivo);
  } catch (...) {
    resposta.reset();
  }
  if (!resposta) {
    ResponseAPI vazia;
    vazia.motivo = motivo.isEmpty() ? QStringLiteral("sem resposta") : motivo;
    registrarSemResposta(caminho, vazia.motivo);
    consumir(std::move(vazia));
    co_return;
  }
  // The answer is read, handed to the reader and freed on the reading thread: within the bounds a
  // large answer still takes long enough to parse, copy or free to be felt on the interface thread.
  QCoro::Task<void> leitura =
      Entrega::emSegundoPlano(&leitores(), [r = std::move(*resposta), &consumir, &caminho]() mutable {
    RespostaHttp http = std::move(r);
    ResponseAPI lida;
    try {
      lida = API::processResponse(http);
    } catch (...) {
      lida = ResponseAPI{};
      lida.motivo = QStringLiteral("HTTP %1: resposta não lida").arg(http.status);
    }
    if (lida.vazia()) registrarSemResposta(caminho, lida.motivo);
    http = RespostaHttp{};
    consumir(std::move(lida));
  });
  co_await leitura;
}

QCoro::Task<API::Baixado> API::download(QUrl endereco, QString arquivo) {
  Baixado baixado;
  bool removido = false;
  try {
    if (endereco.isValid() && PrivateFolder::gravarNovo(arquivo, QByteArray(), 0600)) {
      Cabecalhos comoGuardado;
      comoGuardado.append({QString::fromLatin1("accept-encoding"), QString::fromLatin1("identity")});
      const QNetworkRequest request = co_await _pedido(std::move(endereco), std::move(comoGuardado));
      QCoro::Task<Baixado> feito =
          Entrega::emSegundoPlano(&baixadores(), [request, prazo = Settings::httpTimeoutMs(), limite = limiteDownload(),
                                                  arquivo] { return baixarNoFio(request, prazo, limite, arquivo); });
      baixado = co_await feito;
      // The download's thread removed the file of a failed one.
      removido = true;
      if (baixado.resposta) baixado.resposta = interceptador().interceptResponse(std::move(*baixado.resposta));
    }
  } catch (...) {
    baixado.resposta.reset();
  }
  if (!baixado.resposta && !removido) QFile::remove(arquivo);
  co_return baixado;
}

void API::limitarRedirecionamentos(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

std::optional<QUrl> API::destinoDoRedirecionamento(const RespostaHttp& resposta, const QUrl& de) {
  if (resposta.status != 301 && resposta.status != 302 && resposta.status != 303 && resposta.status != 307 &&
      resposta.status != 308)
    return std::nullopt;
  for (const auto& [nome, valor] : resposta.cabecalhos) {
    if (nome.compare("Location", Qt::CaseInsensitive) == 0) return de.resolved(QUrl::fromEncoded(valor.trimmed()));
  }
  return std::nullopt;
}

QCoro::Task<QNetworkRequest> API::_pedido(QUrl url, Cabecalhos extras) {
  QNetworkRequest request(url);
  limitarRedirecionamentos(request);
  const Cabecalhos cabecalhos = co_await _defineHeader();
  for (const auto& [nome, valor] : cabecalhos) request.setRawHeader(nome.toLatin1(), valor.toLatin1());
  for (const auto& [nome, valor] : extras) request.setRawHeader(nome.toLatin1(), valor.toLatin1());
  co_return interceptador().interceptRequest(std::move(request));
}

QCoro::Task<std::optional<RespostaHttp>> API::_enviar(QByteArray metodo, QUrl url, QByteArray corpo, qint64 limite,
                                                     QString* motivo) {
  if (!url.isValid()) co_return std::nullopt;
  const int prazo = Settings::httpTimeoutMs();
  QElapsedTimer relogio;
  relogio.start();
  for (int seguidos = 0;; ++seguidos) {
    QNetworkRequest request = co_await _pedido(url);
    QNetworkReply* reply = nullptr;
    if (metodo == "GET") {
      reply = cliente().get(request);
    } else {
      // Read by the client as it sends, never buffered by it, so that it cannot send it again.
      request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
      request.setHeader(QNetworkRequest::ContentLengthHeader, corpo.size());
      auto* umaVez = new CorpoDeUmaVez(corpo, nullptr);
      reply = cliente().post(request, umaVez);
      umaVez->setParent(reply);
      QObject::connect(reply, &QNetworkReply::metaDataChanged, umaVez, [umaVez] { umaVez->respondido(); });
    }
    reply->setReadBufferSize(kBufferLeitura);
    auto resposta = co_await aguardarResposta(reply, prazoRestante(prazo, relogio), limite, nullptr, motivo);
    if (!resposta) co_return std::nullopt;
    const std::optional<QUrl> para = destinoDoRedirecionamento(*resposta, url);
    if (!para) co_return interceptador().interceptResponse(std::move(*resposta));
    const QString recusa = recusaDoRedirecionamento(url, *para, false, seguidos);
    if (!recusa.isEmpty()) {
      if (motivo != nullptr) *motivo = recusa;
      co_return std::nullopt;
    }
    // As HTTP has it: 307 and 308 keep the method and the body, the others ask for a GET.
    if (resposta->status != 307 && resposta->status != 308) {
      metodo = "GET";
      corpo.clear();
    }
    url = *para;
  }
}

QCoro::Task<std::optional<RespostaHttp>> API::aguardarResposta(QNetworkReply* reply, int prazoMs,
                                                              qint64 limiteBytes, QIODevice* destino,
                                                              QString* motivo) {
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> dono(reply, [](QNetworkReply* r) { r->deleteLater(); });
  const auto semResposta = [motivo](QString porque) -> std::optional<RespostaHttp> {
    if (motivo != nullptr) *motivo = std::move(porque);
    return std::nullopt;
  };
  // A deadline on the whole exchange: an idle timeout would let a server that drips one
  // byte at a time hold the call forever.
  bool estourou = false;
  QTimer prazo;
  prazo.setSingleShot(true);
  QObject::connect(&prazo, &QTimer::timeout, reply, [reply, &estourou] {
    estourou = true;
    reply->abort();
  });
  if (prazoMs > 0) prazo.start(prazoMs);

  // The body is taken as it arrives, so that no more than the limit is ever held (or, with a
  // destination, no more than what one arrival brings): the reply would otherwise buffer a body
  // of any length until the transfer ends.
  QByteArray corpo;
  qint64 recebidos = 0;
  bool grandeDemais = false;
  bool naoGravado = false;
  const auto lerChegada = [reply, &corpo, &recebidos, &grandeDemais, &naoGravado, limiteBytes, destino] {
    if (grandeDemais || naoGravado) return;
    const QVariant anunciado = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 disponivel = reply->bytesAvailable();
    if ((anunciado.isValid() && anunciado.toLongLong() > limiteBytes) || recebidos + disponivel > limiteBytes) {
      grandeDemais = true;
      reply->abort();
      return;
    }
    if (disponivel <= 0) return;
    const QByteArray chegou = reply->read(disponivel);
    recebidos += chegou.size();
    if (destino == nullptr) {
      corpo.append(chegou);
    } else {
      // A write that falls short is followed by one of the rest, which fails with its reason
      // (a disk that fills takes part of an arrival first).
      for (qint64 gravados = 0; gravados < chegou.size();) {
        const qint64 n = destino->write(chegou.constData() + gravados, chegou.size() - gravados);
        if (n <= 0) {
          // The system's reason, in the system's words as the program's own writes report it:
          // Qt's text for it follows the app's translation.
          destino->setProperty(kErrnoDaGravacao, errno);
          naoGravado = true;
          reply->abort();
          return;
        }
        gravados += n;
      }
    }
  };
  const QMetaObject::Connection cabecalhos = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, lerChegada);
  const QMetaObject::Connection chegada = QObject::connect(reply, &QIODevice::readyRead, reply, lerChegada);
  if (!reply->isFinished()) co_await reply;
  prazo.stop();
  lerChegada();
  QObject::disconnect(cabecalhos);
  QObject::disconnect(chegada);

  const QVariant anunciado = reply->header(QNetworkRequest::ContentLengthHeader);
  const QString deTanto = anunciado.isValid() ? QStringLiteral(" de %1").arg(anunciado.toLongLong()) : QString();
  if (estourou)
    // What was left of the deadline when this answer was asked for, in whole seconds from one
    // second up: a hop begun a few milliseconds into a 2 s deadline says 2 s, not 1.998.
    co_return semResposta(QStringLiteral("prazo de %1 s esgotado com %2%3 bytes recebidos")
                              .arg(prazoMs >= 1000 ? QString::number((prazoMs + 999) / 1000)
                                                   : QString::number(prazoMs / 1000.0, 'f', 1))
                              .arg(recebidos)
                              .arg(deTanto));
  if (grandeDemais)
    co_return semResposta(QStringLiteral("resposta acima do limite de %1 bytes%2")
                              .arg(limiteBytes)
                              .arg(anunciado.isValid() ? QStringLiteral(" (anunciados %1)").arg(anunciado.toLongLong())
                                                       : QString()));
  if (naoGravado) co_return semResposta(QStringLiteral("corpo não gravado"));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (falhaDeTransporte(reply->error())) {
    if (status.isValid() || recebidos > 0)
      co_return semResposta(QStringLiteral("resposta cortada após %1%2 bytes (%3)")
                                .arg(recebidos)
                                .arg(deTanto, reply->errorString()));
    if (reply->error() == QNetworkReply::ContentReSendError)
      co_return semResposta(QStringLiteral("conexão fechada antes da resposta; o pedido não é repetido"));
    co_return semResposta(QStringLiteral("sem conexão com o servidor (%1)").arg(reply->errorString()));
  }
  if (!status.isValid()) co_return semResposta(QStringLiteral("sem resposta HTTP (%1)").arg(reply->errorString()));
  // The client reads a chunk size past 64 bits as the last chunk, and so a broken body as a whole
  // empty one: no answer, of the service or a download, is whole and empty in chunks.
  if (recebidos == 0 && reply->rawHeader("Transfer-Encoding").toLower().contains("chunked"))
    co_return semResposta(
        QStringLiteral("HTTP %1: corpo em pedaços vazio ou com enquadramento inválido").arg(status.toInt()));

  RespostaHttp resposta;
  resposta.status = status.toInt();
  // Qt's network thread made the headers: the answer's own copies go on to the reading thread.
  resposta.tipoConteudo = Entrega::copiaPropria(reply->rawHeader("Content-Type"));
  for (const auto& [nome, valor] : reply->rawHeaderPairs())
    resposta.cabecalhos.append({Entrega::copiaPropria(nome), Entrega::copiaPropria(valor)});
  resposta.corpo = std::move(corpo);
  co_return resposta;
}

QString API::decodificarCorpo(const QByteArray& corpo, const QByteArray& tipoConteudo) {
  const TipoConteudo tipo = lerTipoConteudo(tipoConteudo);
  if (!tipo.charset.isEmpty()) {
    QStringDecoder decoder(tipo.charset.constData());
    if (decoder.isValid()) return decoder.decode(corpo);
  } else if (midiaJson(tipo.midia)) {
    // JSON is UTF-8 by definition; reading it as Latin-1 would garble every accented text.
    return QString::fromUtf8(corpo);
  }
  return QString::fromLatin1(corpo);
}

ResponseAPI API::processResponse(const RespostaHttp& resposta) {
  using nlohmann::ordered_json;
  const auto recusada = [&resposta](const QString& porque) {
    ResponseAPI vazia;
    const QByteArray tipo = lerTipoConteudo(resposta.tipoConteudo).midia;
    vazia.motivo = QStringLiteral("HTTP %1, %2, %3 bytes: %4")
                       .arg(resposta.status)
                       .arg(tipo.isEmpty() ? QStringLiteral("sem tipo") : QString::fromLatin1(tipo))
                       .arg(resposta.corpo.size())
                       .arg(porque);
    return vazia;
  };
  if (resposta.corpo.size() > JsonLimitado::kTamanhoMaximo)
    return recusada(QStringLiteral("corpo acima do limite de %1 bytes").arg(JsonLimitado::kTamanhoMaximo));
  const QString texto = decodificarCorpo(resposta.corpo, resposta.tipoConteudo);
  if (texto == QLatin1String("true")) return ResponseAPI{ordered_json{{"sucesso", true}}};

  // The size bound stands on the body as received: its text in UTF-8 can be longer (a Latin-1
  // byte above 0x7F takes two).
  const std::string utf8 = texto.toStdString();
  JsonLimitado::Falha falha = JsonLimitado::Falha::nenhuma;
  std::optional<ordered_json> valor = JsonLimitado::ler(utf8, &falha);
  if (!valor) {
    if (resposta.corpo.isEmpty()) return recusada(QStringLiteral("corpo vazio"));
    if (falha == JsonLimitado::Falha::nul) return recusada(QStringLiteral("caractere NUL no corpo"));
    if (falha == JsonLimitado::Falha::fundo)
      return recusada(QStringLiteral("JSON aninhado além de %1 níveis").arg(JsonLimitado::kProfundidadeMaxima));
    if (lerTipoConteudo(resposta.tipoConteudo).midia == "text/html" || texto.trimmed().startsWith(QLatin1Char('<')))
      return recusada(QStringLiteral("página HTML, não JSON"));
    return recusada(QStringLiteral("corpo não é JSON"));
  }
  if (texto.startsWith(QLatin1Char('[')) && valor->is_array()) {
    ordered_json mapa = ordered_json::object();
    mapa["sucesso"] = true;
    mapa["objeto"] = std::move(*valor);
    return ResponseAPI{std::move(mapa)};
  }
  if (!valor->is_object()) return recusada(QStringLiteral("JSON que não é um objeto"));
  return ResponseAPI{std::move(*valor)};
}
