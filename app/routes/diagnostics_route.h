#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/diagnostics_model.h"
#include "platform/echo_probe.h"

class QWidget;

// The title, text and error flag of the diagnostics result screen.
struct ResultadoDiagnostico {
  QString title;
  QString text;
  bool error = false;

  // The argument map of the route "/diagnostico/finalizado".
  QVariantMap argumentos() const;
};

// The diagnostics screen's record: the three addresses of a run, their one-off tests, and the
// report of a finished run. Coroutines of this object need it alive until they complete.
class DiagnosticsRoute {
 public:
  // What the route calls out to; an unset one takes the app's own.
  struct Servicos {
    std::shared_ptr<EchoProbe> probe;      // EchoProbe::padrao()
    QString raizSistema;                   // "/": where proc/net/route is read
    QString pastaBase;                     // the per-user cache folder of the app
    // The upload of a report archive (PublicoController::postEnviaDiagnostico).
    std::function<QCoro::Task<bool>(const DiagnosticsModel&, QString)> enviar;
    // Where the result screen opens (NavigationRoute::context); nullptr: nowhere.
    std::function<QWidget*()> contexto;
  };

  // The settings' public host and service addresses; three empty status texts.
  DiagnosticsRoute();
  explicit DiagnosticsRoute(Servicos servicos);

  std::optional<QString> enderecoGateway;
  QString enderecoGoogle;
  QString enderecoNorvale;
  // Status texts of the tests; empty until tested.
  QString situacaoGateway;
  QString situacaoGoogle;
  QString situacaoNorvale;

  // The text of an address test or echo status code; "Retorno desconhecido" for any code not listed.
  static QString textoStatus(int codigo);
  // True when a status text tells of a passed test ("sucesso", ignoring case).
  static bool passou(const QString& situacao);

  // `enderecoGateway` := CLOUDNORVALE_GATEWAY_HOST when set, else the system's default
  // gateway; "" when there is none. Never throws.
  QCoro::Task<void> pegaGateway();
  // One echo off the interface thread: 0 answered, -2 lost, -3 could not be tried,
  // 11018 no address or not a numeric address.
  QCoro::Task<int> testarEndereco(std::optional<QString> endereco);
  // The three tests at once; the status texts in the order gateway, public host, service.
  QCoro::Task<void> validaEnderecos();

  // The report of a finished run: five text files, one archive, the upload, the result screen.
  // Gives 0. Files that cannot be written give the error result without an upload; nothing
  // is ever left waiting. Works on its own copy of the run.
  QCoro::Task<int> geraLogs(DiagnosticsModel run);

  // Writes `linhas` then `resumos`, each line + "\n", as UTF-8. Throws ErroApp on failure.
  static void criaArquivoLog(const QString& caminho, const QStringList& linhas,
                             const std::optional<QStringList>& resumos = std::nullopt);
  // The result screen's texts after the upload; `arquivo` is the archive's absolute path.
  static ResultadoDiagnostico buildResultTexts(bool ok, const QString& arquivo);
  // The result when the report files could not be written under `pasta`.
  static ResultadoDiagnostico textosFalhaArquivos(const QString& pasta);

  // The absolute folder that holds "logs" and "diagnostics.norvale" ("<base>/Norvale").
  QString pastaNorvale() const;
  // The archive's absolute path.
  QString caminhoArquivo() const;

 private:
  Servicos _servicos;
};
