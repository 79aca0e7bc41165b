/*
 * Names a remote-support tool's executable after its user and hands downloading, creating and
 * running it to the wrapped DownloadVerifyRun, always with no arguments.
 */
#include "routes/acesso_remoto_route.h"

AcessoRemotoRoute::AcessoRemotoRoute(DownloadVerifyRun execucao) : _execucao(std::move(execucao)) {}

QString AcessoRemotoRoute::nomeArquivo(const AcessoRemoto& ferramenta) {
  return QStringLiteral("CloudNorvale_") + DownloadVerifyRun::nomeSeguro(ferramenta.usuario.value_or(QString())) +
         QStringLiteral(".exe");
}

QCoro::Task<void> AcessoRemotoRoute::processRun(AcessoRemoto ferramenta) {
  const QString nome = nomeArquivo(ferramenta);
  // An empty list, so the tool starts without command-line arguments.
  const QStringList semArgumentos;
  co_await _execucao.processRun(ferramenta.linkArquivo, nome, semArgumentos);
}

QCoro::Task<void> AcessoRemotoRoute::createFile(QString caminho, QByteArray bytes) {
  co_await _execucao.createFile(caminho, bytes);
}

QCoro::Task<void> AcessoRemotoRoute::runFile(QString caminho) {
  const QStringList semArgumentos;
  co_await _execucao.runFile(caminho, semArgumentos);
}
