/*
 * Installs Qt's Brazilian Portuguese qtbase translation from Qt's translations folder, at most
 * once per process.
 */
#include "infra/traducao_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool instalarTraducaoDoQt() {
  static QTranslator* traducao = nullptr;
  if (traducao != nullptr) return true;
  auto* t = new QTranslator(QCoreApplication::instance());
  if (!t->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A failed load leaves the static pointer null, so a later call tries again.
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  traducao = t;
  return true;
}
