#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

#include "routes/download_verify_run.h"
#include "updates/arquivo_versao.h"

// Installs a newer version: downloads its installer, checks its signature, runs it with the
// single argument "/VERYSILENT", waits until it ends and deletes it. Fails with
// DownloadVerifyRun's texts.
class AppVersionRoute {
 public:
  static constexpr const char* kArgumentoSilencioso = "/VERYSILENT";

  explicit AppVersionRoute(DownloadVerifyRun execucao = DownloadVerifyRun());

  // "CloudNorvale" + numeroVersao with "." replaced by "_", without the characters a file
  // name may not hold, + ".exe" (3.2.1 gives "CloudNorvale3_2_1.exe").
  static QString nomeArquivo(const ArquivoVersao& versao);

  // The update procedure that VersaoAppController takes: processRun of a new route.
  static std::function<QCoro::Task<void>(ArquivoVersao)> procedimento();

  QCoro::Task<void> processRun(ArquivoVersao versao);
  QCoro::Task<void> createFile(QString caminho, QByteArray bytes);
  QCoro::Task<void> runFile(QString caminho);

 private:
  DownloadVerifyRun _execucao;
};
