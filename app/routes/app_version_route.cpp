/*
 * Names a version's installer after its dotted number and hands downloading, verifying, creating
 * and running it to the wrapped DownloadVerifyRun, passing the silent-install argument on every
 * run. procedimento wraps processRun in a callable.
 */
#include "routes/app_version_route.h"

AppVersionRoute::AppVersionRoute(DownloadVerifyRun execucao) : _execucao(std::move(execucao)) {}

QString AppVersionRoute::nomeArquivo(const ArquivoVersao& versao) {
  QString numero = versao.numeroVersao.value_or(QString());
  // Dots are replaced before nomeSeguro sees the number, so "3.2.1" reaches it as "3_2_1".
  numero.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("CloudNorvale") + DownloadVerifyRun::nomeSeguro(numero) + QStringLiteral(".exe");
}

std::function<QCoro::Task<void>(ArquivoVersao)> AppVersionRoute::procedimento() {
  return [](ArquivoVersao versao) -> QCoro::Task<void> {
    // A fresh route with the default DownloadVerifyRun on each call, so the callable keeps no
    // state between updates.
    AppVersionRoute rota;
    co_await rota.processRun(std::move(versao));
  };
}

QCoro::Task<void> AppVersionRoute::processRun(ArquivoVersao versao) {
  const QString nome = nomeArquivo(versao);
  const QStringList argumentos{QString::fromUtf8(kArgumentoSilencioso)};
  co_await _execucao.processRun(versao.urlDownload, nome, argumentos);
}

QCoro::Task<void> AppVersionRoute::createFile(QString caminho, QByteArray bytes) {
  co_await _execucao.createFile(caminho, bytes);
}

QCoro::Task<void> AppVersionRoute::runFile(QString caminho) {
  const QStringList argumentos{QString::fromUtf8(kArgumentoSilencioso)};
  co_await _execucao.runFile(caminho, argumentos);
}
