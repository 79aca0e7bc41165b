/*
 * Builds the Tesselink client's argument list and starts that client detached, from the folder
 * stored in the secure store or else the default folder from the settings.
 */
#include "routes/quorix_route.h"

#include <QDir>
#include <QFileInfo>

#include "infra/erro_app.h"
#include "infra/settings.h"
#include "routes/local_store_route.h"

QuorixRoute::QuorixRoute(ProcessRunner& runner, SecureStore& store) : _runner(runner), _store(store) {}

QString QuorixRoute::programa() { return Settings::value("CLOUDNORVALE_TESSELINK_PROGRAM", "Tesselink"); }

QString QuorixRoute::pastaPadrao() { return Settings::value("CLOUDNORVALE_TESSELINK_DIR", "/opt/Tesselink/RDP6"); }

QStringList QuorixRoute::argumentos(const Aplicacao& aplicacao, const Credenciais& credenciais) {
  // Empty words (an empty "Conexao", doubled blanks) would reach the client as empty arguments.
  QStringList args = aplicacao.conexao.value_or(QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // A missing value still adds an empty argument, so each flag keeps its value right after it.
  args << QStringLiteral("-server") << credenciais.endereco.value_or(QString()) << QStringLiteral("-port")
       << (credenciais.portaExterna ? QString::number(*credenciais.portaExterna) : QString())
       << QStringLiteral("-user") << credenciais.usuario.value_or(QString()) << QStringLiteral("-psw")
       << credenciais.senha.value_or(QString());
  return args;
}

QCoro::Task<void> QuorixRoute::processRun(Aplicacao aplicacao, Credenciais credenciais) {
  LocalStoreRoute local(_store);
  std::optional<QString> pasta;
  try {
    pasta = co_await local.directoryTesselink();
  } catch (const std::exception&) {
    // Any failure to read the stored folder is reported as the same run error, without its own
    // text.
    throw ErroApp(QString::fromUtf8(kErroExecutar));
  }
  // A stored folder that is blank after trimming counts as none.
  if (!pasta || pasta->trimmed().isEmpty()) pasta = pastaPadrao();

  const QFileInfo executavel(QDir(*pasta), programa());
  // The folder must exist and the program must be an executable file inside it before anything is
  // started.
  if (!QFileInfo(*pasta).isDir() || !executavel.isFile() || !executavel.isExecutable())
    throw ErroApp(QString::fromUtf8(kErroExecutar));
  // Only the start is checked here; the call does not wait for the client to end.
  if (!_runner.startDetached(executavel.absoluteFilePath(), argumentos(aplicacao, credenciais), *pasta))
    throw ErroApp(QString::fromUtf8(kErroExecutar));
}
