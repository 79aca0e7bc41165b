#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "models/aplicacao.h"
#include "models/credenciais.h"
#include "platform/process_runner.h"
#include "platform/secure_store.h"

// Starts a remote application of a Quorix access through the Tesselink client program. The
// client takes the password as a command-line argument (its own interface), so every local user
// can read it in the process list while the client runs; the app never logs these arguments.
class QuorixRoute {
 public:
  static constexpr const char* kErroExecutar = "Erro ao executar Quorix";

  explicit QuorixRoute(ProcessRunner& runner = ProcessRunner::padrao(), SecureStore& store = SecureStore::padrao());

  // The words of "Conexao" (split at blanks, empty words left out), then "-server", Endereco,
  // "-port", PortaExterna, "-user", Usuario, "-psw", Senha, each one argument as it stands.
  static QStringList argumentos(const Aplicacao& aplicacao, const Credenciais& credenciais);
  // The client program's name (setting CLOUDNORVALE_TESSELINK_PROGRAM) and its default folder
  // when none is stored under "app:directoryTesselink" (CLOUDNORVALE_TESSELINK_DIR).
  static QString programa();
  static QString pastaPadrao();

  // Starts the client from its folder, with that folder as working folder, and returns once it
  // runs. Fails with kErroExecutar when the program or the folder is missing.
  QCoro::Task<void> processRun(Aplicacao aplicacao, Credenciais credenciais);

 private:
  ProcessRunner& _runner;
  SecureStore& _store;
};
