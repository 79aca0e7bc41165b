/*
 * Writes masked lines straight to standard error, flushing each one so it shows at once.
 */
#include "infra/console.h"

#include <cstdio>

#include "infra/mascara_segredos.h"

namespace Console {

void erro(const QString& linha) {
  const QByteArray texto = (MascaraSegredos::mascararLinha(linha) + QLatin1Char('\n')).toLocal8Bit();
  std::fwrite(texto.constData(), 1, static_cast<size_t>(texto.size()), stderr);
  std::fflush(stderr);
}

}  // namespace Console
