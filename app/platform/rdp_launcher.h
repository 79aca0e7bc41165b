#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

class CredentialStore;
class ProcessRunner;

// Opens a Remote Desktop connection file with the Remote Desktop client and waits until the
// client ends. The stored credential of the file's server ("TERMSRV/" + its "full address")
// logs the session on without asking: user and domain go to the client as options, the
// password only through its standard input, never on a command line.
class RdpLauncher {
 public:
  virtual ~RdpLauncher() = default;

  // False when the client could not be started or did not end by itself; the client's own
  // exit status (a refused logon, a closed session) is not a failure of the launch.
  virtual QCoro::Task<bool> abrir(QString arquivo) = 0;

  static RdpLauncher& padrao();
  // Installs the launcher that `padrao()` hands out (tests); none goes back to the default.
  static void definirPadrao(std::shared_ptr<RdpLauncher> launcher);
};
