#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/process_runner.h"
#include "platform/signature_verifier.h"

// Downloads a signed program, checks its signature, runs it and deletes it. Nothing that fails
// the check is written or run: only the verified program is written, as a new file (0700) in a
// sub-folder of the private folder that belongs to this run, and it is deleted after the run,
// whatever its end.
class DownloadVerifyRun {
 public:
  static constexpr const char* kErroBaixar = "Erro ao baixar arquivo de instalação";
  static constexpr const char* kErroExecutar = "Erro ao executar arquivo de instalação";
  // The program was fine but could not be saved (a full disk, say).
  static constexpr const char* kErroGravar = "Erro ao gravar arquivo de instalação";

  explicit DownloadVerifyRun(SignatureVerifier& verifier = SignatureVerifier::padrao(),
                             ProcessRunner& runner = ProcessRunner::padrao());

  // The text without the characters a file name may not hold (path separators, < > : " | ? *,
  // control characters), so the file always lies directly in its folder.
  static QString nomeSeguro(const QString& texto);

  // The whole sequence. No address or no answer fails with kErroBaixar; a failed write of the
  // download or of the program with kErroGravar, logged with the system's reason; a failed check,
  // start or deletion with kErroExecutar.
  QCoro::Task<void> processRun(std::optional<QString> endereco, QString nomeArquivo, QStringList argumentos);
  // Only the signed program inside `assinado`, or kErroExecutar.
  QByteArray verificar(const QByteArray& assinado) const;
  // A new private sub-folder + "/" + nomeArquivo (the file is not written yet).
  static QString novoCaminho(const QString& nomeArquivo);
  // Writes a new executable file (0700) that must not exist yet. Fails with kErroGravar.
  QCoro::Task<void> createFile(QString caminho, QByteArray bytes);
  // Runs the file with the arguments, waits until it ends, then deletes it and its sub-folder.
  // Fails with kErroExecutar when it could not be started or deleted.
  QCoro::Task<void> runFile(QString caminho, QStringList argumentos);

 private:
  SignatureVerifier& _verifier;
  ProcessRunner& _runner;
};
