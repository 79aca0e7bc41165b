#include "api/api.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include "infra/entrega.h"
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

// Errors that mean no complete HTTP answer arrived. The other error codes of a reply stand for
// an HTTP status (404, 500 ...) whose answer is whole and is handed on like a 200.
bool falhaDeTransporte(QNetworkReply::NetworkError erro) {
  const int codigo = static_cast<int>(erro);
  if (codigo == QNetworkReply::NoError) return false;
  if (codigo < 100) return true;                      // connection, timeout, abort, TLS
  if (codigo < 200) return true;                      // proxy
  if (erro == QNetworkReply::ProtocolUnknownError) return true;
  if (erro == QNetworkReply::ProtocolFailure) return true;  // broken framing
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

QCoro::Task<void> aguardarNoFio(QNetworkReply* reply, int prazoMs, qint64 limite, QFile& destino,
                                std::optional<RespostaHttp>& resposta, QEventLoop& loop, bool& terminou) {
  try {
    resposta = co_await API::aguardarResposta(reply, prazoMs, limite, &destino);
  } catch (...) {
    resposta.reset();
  }
  terminou = true;
  loop.quit();
}

// One download on the calling worker thread, with a client and an event loop of its own, so that
// every arrival is read and written here.
API::Baixado baixarNoFio(const QNetworkRequest& request, int prazoMs, qint64 limite, const QString& arquivo) {
  API::Baixado baixado;
  // Unbuffered: a write that fails (a full disk) fails at once, with its reason.
  QFile destino(arquivo);
  if (!destino.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
    baixado.naoGravado = destino.errorString();
    return baixado;
  }
  {
    QNetworkAccessManager rede;
    QNetworkReply* reply = rede.get(request);
    reply->setReadBufferSize(API::kBufferLeitura);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, reply, &QNetworkReply::abort);
    QEventLoop loop;
    bool terminou = false;
    QCoro::Task<void> espera = aguardarNoFio(reply, prazoMs, limite, destino, baixado.resposta, loop, terminou);
    if (!terminou) loop.exec();
  }
  if (destino.error() != QFileDevice::NoError) {
    baixado.resposta.reset();
    const QVariant erro = destino.property(kErrnoDaGravacao);
    baixado.naoGravado = erro.isValid() ? QString::fromLocal8Bit(std::strerror(erro.toInt())) : destino.errorString();
  }
  destino.close();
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
  try {
    // Locals, not temporaries, around each co_await: g++ 12 mishandles temporaries that
    // must live across a suspension.
    QByteArray dados;
    if (metodo != "GET") {
      dados = QByteArray::fromStdString(corpo.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    QUrl url(Settings::apiUrl() + QLatin1Char('/') + caminho);
    resposta = co_await _enviar(std::move(metodo), std::move(url), std::move(dados), limiteResposta());
  } catch (...) {
    resposta.reset();
  }
  if (!resposta) {
    consumir(ResponseAPI{});
    co_return;
  }
  // The answer is read, handed to the reader and freed on the reading thread: within the bounds a
  // large answer still takes long enough to parse, copy or free to be felt on the interface thread.
  QCoro::Task<void> leitura = Entrega::emSegundoPlano(&leitores(), [r = std::move(*resposta), &consumir]() mutable {
    RespostaHttp http = std::move(r);
    ResponseAPI lida;
    try {
      lida = API::processResponse(http);
    } catch (...) {
      lida = ResponseAPI{};
    }
    http = RespostaHttp{};
    consumir(std::move(lida));
  });
  co_await leitura;
}

QCoro::Task<API::Baixado> API::download(QUrl endereco, QString arquivo) {
  Baixado baixado;
  try {
    if (endereco.isValid() && PrivateFolder::gravarNovo(arquivo, QByteArray(), 0600)) {
      Cabecalhos comoGuardado;
      comoGuardado.append({QString::fromLatin1("accept-encoding"), QString::fromLatin1("identity")});
      const QNetworkRequest request = co_await _pedido(std::move(endereco), std::move(comoGuardado));
      QCoro::Task<Baixado> feito =
          Entrega::emSegundoPlano(&baixadores(), [request, prazo = Settings::httpTimeoutMs(), limite = limiteDownload(),
                                                  arquivo] { return baixarNoFio(request, prazo, limite, arquivo); });
      baixado = co_await feito;
      if (baixado.resposta) baixado.resposta = interceptador().interceptResponse(std::move(*baixado.resposta));
    }
  } catch (...) {
    baixado.resposta.reset();
  }
  if (!baixado.resposta) QFile::remove(arquivo);
  co_return baixado;
}

QCoro::Task<QNetworkRequest> API::_pedido(QUrl url, Cabecalhos extras) {
  QNetworkRequest request(url);
  const Cabecalhos cabecalhos = co_await _defineHeader();
  for (const auto& [nome, valor] : cabecalhos) request.setRawHeader(nome.toLatin1(), valor.toLatin1());
  for (const auto& [nome, valor] : extras) request.setRawHeader(nome.toLatin1(), valor.toLatin1());
  co_return interceptador().interceptRequest(std::move(request));
}

QCoro::Task<std::optional<RespostaHttp>> API::_enviar(QByteArray metodo, QUrl url, QByteArray corpo, qint64 limite) {
  if (!url.isValid()) co_return std::nullopt;
  const QNetworkRequest request = co_await _pedido(std::move(url));
  QNetworkReply* reply = metodo == "GET" ? cliente().get(request) : cliente().post(request, corpo);
  reply->setReadBufferSize(kBufferLeitura);
  auto resposta = co_await aguardarResposta(reply, Settings::httpTimeoutMs(), limite);
  if (!resposta) co_return std::nullopt;
  co_return interceptador().interceptResponse(std::move(*resposta));
}

QCoro::Task<std::optional<RespostaHttp>> API::aguardarResposta(QNetworkReply* reply, int prazoMs,
                                                              qint64 limiteBytes, QIODevice* destino) {
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> dono(reply, [](QNetworkReply* r) { r->deleteLater(); });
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

  if (estourou || grandeDemais || naoGravado || falhaDeTransporte(reply->error())) co_return std::nullopt;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) co_return std::nullopt;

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
  if (resposta.corpo.size() > JsonLimitado::kTamanhoMaximo) return ResponseAPI{};
  const QString texto = decodificarCorpo(resposta.corpo, resposta.tipoConteudo);
  if (texto == QLatin1String("true")) return ResponseAPI{ordered_json{{"sucesso", true}}};

  // The size bound stands on the body as received: its text in UTF-8 can be longer (a Latin-1
  // byte above 0x7F takes two).
  const std::string utf8 = texto.toStdString();
  std::optional<ordered_json> valor = JsonLimitado::ler(utf8);
  if (!valor) return ResponseAPI{};
  if (texto.startsWith(QLatin1Char('[')) && valor->is_array()) {
    ordered_json mapa = ordered_json::object();
    mapa["sucesso"] = true;
    mapa["objeto"] = std::move(*valor);
    return ResponseAPI{std::move(mapa)};
  }
  if (!valor->is_object()) return ResponseAPI{};
  return ResponseAPI{std::move(*valor)};
}
