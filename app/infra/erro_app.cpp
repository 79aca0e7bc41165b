/*
 * Captures call stacks with glibc's backtrace, so that an ErroApp carries the stack of its throw
 * point, and reads the message and stack back from any caught exception.
 */
#include "infra/erro_app.h"

#include <execinfo.h>

#include <cstdlib>

QString stackAtual(int pular) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** nomes = backtrace_symbols(frames, n);
  QString texto;
  for (int i = pular; i < n; ++i) {
    if (!texto.isEmpty()) texto += QLatin1Char('\n');
    texto += nomes != nullptr ? QString::fromLocal8Bit(nomes[i]) : QStringLiteral("?");
  }
  // backtrace_symbols returns one malloc'd block holding every string, so one free releases it
  // all; free of a null pointer does nothing.
  std::free(nomes);
  return texto;
}

ErroApp::ErroApp(const QString& mensagem)
    : std::runtime_error(mensagem.toStdString()), _stack(stackAtual(2)) {}

QString textoDoErro(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString stackDoErro(const std::exception& e) {
  // Only ErroApp carries a stack; any other exception gives an empty string, which
  // RegistroLog::erro writes as no stack part.
  if (const auto* app = dynamic_cast<const ErroApp*>(&e)) return app->stack();
  return QString();
}
