#pragma once

#include "platform/echo_probe.h"

// The echo through iputils `ping` (which holds the capability for ICMP): one request, numeric
// output, C locale, each argument separate. Exit 0 with a time is a reply; any other end is a
// lost echo; a program that will not start is FalhaAoIniciar.
class PingEchoProbe : public EchoProbe {
 public:
  explicit PingEchoProbe(QString programa = QStringLiteral("ping"));
  Resultado echo(const QString& endereco, std::chrono::milliseconds limite, std::stop_token parar) override;

 private:
  QString _programa;
};
