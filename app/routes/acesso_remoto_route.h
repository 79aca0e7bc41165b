#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "routes/download_verify_run.h"
#include "updates/acesso_remoto.h"

// Downloads one remote-support tool, checks its signature, runs it without arguments and
// deletes it. Fails with DownloadVerifyRun's texts.
class AcessoRemotoRoute {
 public:
  explicit AcessoRemotoRoute(DownloadVerifyRun execucao = DownloadVerifyRun());

  // "CloudNorvale_" + usuario without the characters a file name may not hold + ".exe".
  static QString nomeArquivo(const AcessoRemoto& ferramenta);

  QCoro::Task<void> processRun(AcessoRemoto ferramenta);
  QCoro::Task<void> createFile(QString caminho, QByteArray bytes);
  QCoro::Task<void> runFile(QString caminho);

 private:
  DownloadVerifyRun _execucao;
};
