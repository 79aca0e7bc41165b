#pragma once

#include <qcoro/qcorotask.h>

#include "platform/installed_products.h"
#include "platform/secure_store.h"

// Whether the Tesselink client is installed. Its folder (InstallLocation, trimmed, quotes
// removed), when not empty, is stored under "app:directoryTesselink" for the Quorix start.
// No qualifying entry answers false, since a Quorix access cannot start without the client;
// a failed search also removes the stored folder. Never throws.
class TesselinkRoute {
 public:
  explicit TesselinkRoute(InstalledProducts& produtos = InstalledProducts::padrao(),
                          SecureStore& store = SecureStore::padrao());
  QCoro::Task<bool> processRun();

 private:
  InstalledProducts& _produtos;
  SecureStore& _store;
};

// Whether the Spoolhaven print product is installed (an entry with a non-empty InstallSource).
// Never throws.
class SpoolhavenClientRoute {
 public:
  explicit SpoolhavenClientRoute(InstalledProducts& produtos = InstalledProducts::padrao());
  QCoro::Task<bool> processRun();

 private:
  InstalledProducts& _produtos;
};
