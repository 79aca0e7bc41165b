#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include <qcoro/qcorotask.h>

// Child processes of the app (Remote Desktop client, Quorix client, downloaded tools and
// installers). Every argument is handed to the program as it stands, one by one: there is no
// shell, so no character of a value can change what runs. Nothing here throws; callers turn a
// failed start into their own error text. Only the program and its folder reach the session
// log, never the arguments or the standard input (they may hold a password).
class ProcessRunner {
 public:
  struct Resultado {
    bool iniciou = false;  // false: program missing, not executable, or folder missing
    bool terminou = false;  // ended by itself (false when it crashed or was never started)
    int codigoSaida = -1;
    // The last kFimDosErros bytes the program wrote to its standard error (its reason for a
    // failure, say); what came before is not kept.
    QByteArray fimDosErros;
  };
  static constexpr qsizetype kFimDosErros = 4096;

  virtual ~ProcessRunner() = default;

  // Starts the program and waits, without blocking the event loop, until it ends. `pasta`
  // empty keeps the app's working folder. `entrada` is written to the child's standard input,
  // which is then closed; the child's standard output is discarded, and only the end of its
  // standard error is kept.
  virtual QCoro::Task<Resultado> run(QString programa, QStringList argumentos, QString pasta = {},
                                     QByteArray entrada = {}) = 0;
  // Starts the program on its own and returns at once; false when it could not be started.
  virtual bool startDetached(QString programa, QStringList argumentos, QString pasta) = 0;

  static ProcessRunner& padrao();
  // Installs the runner that `padrao()` hands out (tests); none goes back to QProcess.
  static void definirPadrao(std::shared_ptr<ProcessRunner> runner);
};
