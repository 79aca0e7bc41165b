#pragma once

#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "infra/erro_app.h"

class CredentialStore;
class ProcessRunner;

// Opens a Remote Desktop connection file with the Remote Desktop client and waits until the
// client ends. The stored credential of the file's server ("TERMSRV/" + its "full address")
// logs the session on without asking: user and domain go to the client as options, the
// password only through its standard input, never on a command line.
class RdpLauncher {
 public:
  // A client that ends with a failure status within this long of its start never opened a
  // session (no server there, a refused logon); one that ends later closed a session.
  static constexpr int kPrazoDeFalhaSegundos = 10;

  // The client ended with a failure within kPrazoDeFalhaSegundos: the application did not open.
  // The message is the client's own reason in one line, without the session's password.
  class FalhaAoAbrir : public ErroApp {
   public:
    using ErroApp::ErroApp;
  };

  virtual ~RdpLauncher() = default;

  // False when the client could not be started or did not end by itself; throws FalhaAoAbrir
  // when it failed at once. Any other exit status of the client (a session the server or the
  // user closed) is not a failure of the launch.
  virtual QCoro::Task<bool> abrir(QString arquivo) = 0;

  static RdpLauncher& padrao();
  // Installs the launcher that `padrao()` hands out (tests); none goes back to the default.
  static void definirPadrao(std::shared_ptr<RdpLauncher> launcher);
};
