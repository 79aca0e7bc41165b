#include "infra/memoria_livre.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>

#include <malloc.h>

#include "infra/entrega.h"

namespace MemoriaLivre {

void preparar() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

void devolverDepois() {
  static std::atomic<bool> pedido{false};
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || pedido.exchange(true)) return;
  QTimer::singleShot(0, app, [] {
    pedido = false;
    // Walks every arena under its lock: not on the interface thread.
    Entrega::iniciar(nullptr, [] { malloc_trim(0); });
  });
}

}  // namespace MemoriaLivre
