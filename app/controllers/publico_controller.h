#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "api/resposta_http.h"
#include "models/diagnostics_model.h"
#include "updates/public_update.h"

// The service's public calls: the remote-support list and the diagnostics upload.
class PublicoController {
 public:
  // Fails with an error when the service gives no answer or an unreadable one.
  QCoro::Task<PublicUpdate> listaAcessoRemoto();

  // The text fields of a diagnostics upload, besides the product key that the call adds.
  struct FormularioDiagnostico {
    QString usuario;
    QString empresa;
    QString telefoneContato;
    QString emailContato;
    QString dadosJson;  // the run's summary as JSON text
  };

  // The upload of a finished run's report archive: the run's four contact fields and its
  // summary (`DataDiagnosticsModel`) as "dadosJson". The run is read before this returns.
  QCoro::Task<bool> postEnviaDiagnostico(const DiagnosticsModel& run, QString arquivo);
  static FormularioDiagnostico formularioDe(const DiagnosticsModel& run);

  // Multipart upload of a diagnostics report archive to "<base>/Publico/EnviaDiagnostico".
  // True only when the service accepted it; every failure (no file, no connection, a status
  // outside 2xx, an unreadable answer, a stalled transfer) gives false.
  QCoro::Task<bool> enviarDiagnostico(FormularioDiagnostico formulario, QString arquivo);

  // The upload's answer read: accepted when its status is 2xx and its body the text "true" or a
  // JSON object whose "sucesso" is true.
  static bool aceito(const RespostaHttp& resposta);

  // base + caminho with doubled "/" collapsed after the scheme ("http://h/api/" + "/x" -> "http://h/api/x").
  static QString juntarUrl(const QString& base, const QString& caminho);
};
