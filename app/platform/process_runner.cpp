/*
 * Hands out the ProcessRunner installed through Instalado, else a QProcessRunner, and installs
 * another.
 */
#include "platform/process_runner.h"

#include "platform/instalado.h"
#include "platform/linux/qprocess_runner.h"

ProcessRunner& ProcessRunner::padrao() { return Instalado::padrao<ProcessRunner, QProcessRunner>(); }
void ProcessRunner::definirPadrao(std::shared_ptr<ProcessRunner> runner) { Instalado::instalar(std::move(runner)); }
