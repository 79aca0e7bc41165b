#include "infra/aplicacao_qt.h"

#include <cstdio>

#include "infra/async.h"
#include "infra/erro_app.h"
#include "infra/registro_log.h"

AplicacaoQt::AplicacaoQt(int& argc, char** argv) : QApplication(argc, argv) {}

void AplicacaoQt::instalarTratadores() {
  _tratadoresInstalados = true;
  Async::definirTratador([](const QString& texto, const QString& stack) {
    RegistroLog::instancia().erro(QString::fromUtf8(kHookAssincrono), texto, stack);
  });
}

bool AplicacaoQt::notify(QObject* receptor, QEvent* evento) {
  if (!_tratadoresInstalados) return QApplication::notify(receptor, evento);
  try {
    return QApplication::notify(receptor, evento);
  } catch (const std::exception& e) {
    RegistroLog::instancia().erro(QString::fromUtf8(kHookFramework), textoDoErro(e), stackDoErro(e));
    std::fprintf(stderr, "%s: %s\n", kHookFramework, e.what());
  } catch (...) {
    RegistroLog::instancia().erro(QString::fromUtf8(kHookFramework), QStringLiteral("erro desconhecido"), QString());
    std::fprintf(stderr, "%s: erro desconhecido\n", kHookFramework);
  }
  return false;
}
