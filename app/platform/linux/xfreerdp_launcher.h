#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/credential_store.h"
#include "platform/process_runner.h"
#include "platform/rdp_launcher.h"

// RdpLauncher over xfreerdp (or the client of the settings): "<client> <file> <settings'
// options>", plus "/u:", "/d:" and "/from-stdin:force" with the password on standard input
// when the store holds a credential of the file's server. Unlike the Windows client, xfreerdp
// does not read the credential store itself.
class XfreerdpLauncher : public RdpLauncher {
 public:
  explicit XfreerdpLauncher(ProcessRunner& runner = ProcessRunner::padrao(),
                            CredentialStore& store = CredentialStore::padrao());

  QCoro::Task<bool> abrir(QString arquivo) override;

  // The client program (setting CLOUDNORVALE_RDP_CLIENT) and its extra options
  // (CLOUDNORVALE_RDP_CLIENT_ARGS, split at blanks).
  static QString programa();
  static QStringList opcoes();
  // The "full address:s:" value of a connection file's text; none when it has none.
  static std::optional<QString> enderecoDoArquivo(const QString& texto);
  // The arguments of a credential user "Dominio\Usuario" or "Usuario".
  static QStringList argumentosDeUsuario(const QString& usuario);
  // The reason of a failed client in one line, from the end of its standard error and its exit
  // status: its connection error's name, else its last error line, else its last line; `senha`
  // masked wherever it stands.
  static QString motivoDaFalha(const QByteArray& erros, int codigoSaida, const QString& senha);

 private:
  ProcessRunner& _runner;
  CredentialStore& _store;
};
