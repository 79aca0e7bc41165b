#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/aplicacao.h"
#include "platform/rdp_launcher.h"

// Starts a remote application of a Remote Desktop access from its connection file. The file
// is written afresh at every start, in a sub-folder of the private folder that belongs to that
// start alone, so a changed "Conexao" always takes effect and two applications whose names give
// the same file name never open each other's file.
class RDPRoute {
 public:
  static constexpr const char* kErroCriar = "Erro ao criar arquivo RDP";
  static constexpr const char* kErroExecutar = "Erro ao executar arquivo RDP";

  explicit RDPRoute(RdpLauncher& launcher = RdpLauncher::padrao());

  // lower(letters and digits of Nome + "*" + Id) + ".rdp".
  static QString nomeArquivo(const Aplicacao& aplicacao);
  // The content text and a CR LF, UTF-16 little-endian with a byte-order mark.
  static QByteArray conteudoArquivo(const QString& conexao);

  // Writes the file, opens it with the Remote Desktop client, waits until the client ends and
  // deletes the file (also when the client could not be opened).
  QCoro::Task<void> processRun(Aplicacao aplicacao);
  // Writes the file (mode 0600) in a new private sub-folder and gives its full path.
  // Fails with kErroCriar.
  QCoro::Task<QString> createFile(QString nome, QString conteudo);
  // Opens the file written by createFile, waits for the client, then deletes the file and its
  // sub-folder. Fails with kErroExecutar when the client could not be opened or the file not
  // deleted, and with the launcher's FalhaAoAbrir when the client failed at once.
  QCoro::Task<void> runFile(QString arquivo);

 private:
  RdpLauncher& _launcher;
};
