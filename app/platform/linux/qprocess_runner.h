#pragma once

#include "platform/process_runner.h"

// ProcessRunner over QProcess: the program started directly with its argument list.
class QProcessRunner : public ProcessRunner {
 public:
  QCoro::Task<Resultado> run(QString programa, QStringList argumentos, QString pasta, QByteArray entrada) override;
  bool startDetached(QString programa, QStringList argumentos, QString pasta) override;
};
