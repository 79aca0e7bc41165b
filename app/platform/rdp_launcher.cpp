/*
 * Hands out the RdpLauncher installed through Instalado, else an XfreerdpLauncher, and installs
 * another.
 */
#include "platform/rdp_launcher.h"

#include "platform/instalado.h"
#include "platform/linux/xfreerdp_launcher.h"

RdpLauncher& RdpLauncher::padrao() { return Instalado::padrao<RdpLauncher, XfreerdpLauncher>(); }
void RdpLauncher::definirPadrao(std::shared_ptr<RdpLauncher> launcher) { Instalado::instalar(std::move(launcher)); }
