/*
 * Wraps event delivery so that, once instalarTratadores has run, an exception from any event
 * handler is logged and echoed to the console instead of ending the app. It also routes the
 * uncaught errors of started tasks to the same log.
 */
#include "infra/aplicacao_qt.h"

#include "infra/async.h"
#include "infra/console.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"

AplicacaoQt::AplicacaoQt(int& argc, char** argv) : QApplication(argc, argv) {}

void AplicacaoQt::instalarTratadores() {
  _tratadoresInstalados.store(true, std::memory_order_release);
  Async::definirTratador([](const QString& texto, const QString& stack) {
    RegistroLog::instancia().erro(QString::fromUtf8(kHookAssincrono), texto, stack);
  });
}

bool AplicacaoQt::notify(QObject* receptor, QEvent* evento) {
  // Before installation, exceptions propagate as they would in a plain QApplication.
  if (!_tratadoresInstalados.load(std::memory_order_acquire)) return QApplication::notify(receptor, evento);
  try {
    return QApplication::notify(receptor, evento);
  } catch (const std::exception& e) {
    RegistroLog::instancia().erro(QString::fromUtf8(kHookFramework), textoDoErro(e), stackDoErro(e));
    Console::erro(QString::fromUtf8(kHookFramework) + QStringLiteral(": ") + textoDoErro(e));
  } catch (...) {
    RegistroLog::instancia().erro(QString::fromUtf8(kHookFramework), QStringLiteral("erro desconhecido"), QString());
    Console::erro(QString::fromUtf8(kHookFramework) + QStringLiteral(": erro desconhecido"));
  }
  // Reached only after a caught exception, so the event counts as not handled.
  return false;
}
