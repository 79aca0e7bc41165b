#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <stop_token>

// One ICMP echo towards an address: what the Windows `Test-Connection -Count 1` gave. A call
// blocks its thread, so callers run it on a worker thread (never the interface thread). Only
// numeric IPv4/IPv6 addresses are sent; anything else is lost without a packet leaving.
class EchoProbe {
 public:
  struct Resultado {
    enum class Tipo {
      Respondido,      // a reply came; `ms` is its time in whole milliseconds (at least 1)
      Perdido,         // no reply, an error of the echo itself, or interrupted by stop
      FalhaAoIniciar,  // the echo could not be tried at all (no `ping` program)
    };
    Tipo tipo = Tipo::Perdido;
    int ms = 0;
    QString motivo;  // why it was lost or not started; empty for a reply
  };

  virtual ~EchoProbe() = default;

  // Waits at most about `limite` for the reply. A stop requested on `parar` ends the call within
  // a tenth of a second, killing whatever child process it runs, and gives Perdido.
  virtual Resultado echo(const QString& endereco, std::chrono::milliseconds limite, std::stop_token parar) = 0;

  // True for a numeric IPv4 or IPv6 address (no host names, no options).
  static bool enderecoValido(const QString& endereco);

  // The probe the app uses: the system's `ping` unless another one was installed.
  static std::shared_ptr<EchoProbe> padrao();
  // Installs the probe that `padrao()` hands out (tests); none goes back to `ping`.
  static void definirPadrao(std::shared_ptr<EchoProbe> probe);
};
