#include "controllers/publico_controller.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include "api/api.h"
#include "api/json_limitado.h"
#include "controllers/resposta_controller.h"
#include "infra/entrega.h"
#include "infra/mascara_segredos.h"
#include "infra/settings.h"

QCoro::Task<PublicUpdate> PublicoController::listaAcessoRemoto() {
  API api;
  co_return co_await api.get(RespostaController::lendo(&PublicUpdate::fromJson));
}

QString PublicoController::juntarUrl(const QString& base, const QString& caminho) {
  const QString junto = base + caminho;
  const qsizetype esquema = junto.indexOf(QLatin1String("://"));
  const qsizetype inicio = esquema < 0 ? 0 : esquema + 3;
  static const QRegularExpression barras(QStringLiteral("/{2,}"));
  return junto.left(inicio) + junto.mid(inicio).replace(barras, QStringLiteral("/"));
}

namespace {

QHttpPart campo(const char* nome, const QString& valor) {
  QHttpPart parte;
  parte.setRawHeader("Content-Disposition", QByteArray("form-data; name=\"") + nome + '"');
  parte.setBody(valor.toUtf8());
  return parte;
}

}  // namespace

// "true", or a JSON object whose "sucesso" is true; anything else, or a body past the answer
// bounds, is a refusal.
bool PublicoController::aceito(const RespostaHttp& resposta) {
  if (resposta.status < 200 || resposta.status > 299) return false;
  if (resposta.corpo.size() > JsonLimitado::kTamanhoMaximo) return false;
  const QString texto = API::decodificarCorpo(resposta.corpo, resposta.tipoConteudo);
  if (texto == QLatin1String("true")) return true;
  const auto json = JsonLimitado::ler(texto.toStdString());
  if (!json || !json->is_object()) return false;
  const auto it = json->find("sucesso");
  return it != json->end() && it->is_boolean() && it->get<bool>();
}

PublicoController::FormularioDiagnostico PublicoController::formularioDe(const DiagnosticsModel& run) {
  const std::string dados = DataDiagnosticsModel::fromRun(run).toJson().dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return {run.usuario, run.empresa, run.telefoneContato, run.emailContato, QString::fromStdString(dados)};
}

// Not a coroutine: the form is built at once, so the run need not outlive the upload.
QCoro::Task<bool> PublicoController::postEnviaDiagnostico(const DiagnosticsModel& run, QString arquivo) {
  return enviarDiagnostico(formularioDe(run), std::move(arquivo));
}

QCoro::Task<bool> PublicoController::enviarDiagnostico(FormularioDiagnostico formulario, QString arquivo) {
  try {
    auto* corpoArquivo = new QFile(arquivo);
    if (!corpoArquivo->open(QIODevice::ReadOnly)) {
      delete corpoArquivo;
      co_return false;
    }
    const QString nomeArquivo = QFileInfo(arquivo).fileName();
    const QString chave = Settings::uploadKey();
    MascaraSegredos::registrar(chave);

    auto* formularioHttp = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    corpoArquivo->setParent(formularioHttp);
    formularioHttp->append(campo("chave", chave));
    formularioHttp->append(campo("usuario", formulario.usuario));
    formularioHttp->append(campo("empresa", formulario.empresa));
    formularioHttp->append(campo("telefoneContato", formulario.telefoneContato));
    formularioHttp->append(campo("emailContato", formulario.emailContato));
    formularioHttp->append(campo("dadosJson", formulario.dadosJson));
    QHttpPart parteArquivo;
    parteArquivo.setRawHeader("Content-Disposition",
                              "form-data; name=\"diagnostico\"; filename=\"" + nomeArquivo.toUtf8() + '"');
    parteArquivo.setRawHeader("Content-Type", "application/" + nomeArquivo.toUtf8());
    parteArquivo.setBodyDevice(corpoArquivo);
    formularioHttp->append(parteArquivo);

    QNetworkRequest request(QUrl(juntarUrl(Settings::apiUrl(), QStringLiteral("/Publico/EnviaDiagnostico"))));
    // No Content-Type here: Qt then writes multipart/form-data with the form's boundary.
    request.setRawHeader("accept", "*/*");
    // A report archive may take long to send, so there is no total deadline; a transfer that
    // stalls for the client's deadline ends the call, so a dead service cannot hold the run.
    request.setTransferTimeout(Settings::httpTimeoutMs());
    // A report's form cannot be sent twice: its redirects are not followed.
    API::limitarRedirecionamentos(request);

    QNetworkReply* reply = API::cliente().post(request, formularioHttp);
    formularioHttp->setParent(reply);
    auto resposta = co_await API::aguardarResposta(reply, 0, API::limiteResposta());
    if (!resposta || API::destinoDoRedirecionamento(*resposta, request.url())) co_return false;
    // Read, and freed, off the interface thread, like every answer of the service.
    QCoro::Task<bool> leitura = Entrega::emSegundoPlano(nullptr, [r = std::move(*resposta)] { return aceito(r); });
    co_return co_await leitura;
  } catch (...) {
    co_return false;
  }
}
