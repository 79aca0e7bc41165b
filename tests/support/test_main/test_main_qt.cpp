// GoogleTest entry point for the access app's tests: one QApplication for the whole run,
// offscreen unless the caller chose a platform (screenshots under Xvfb set QT_QPA_PLATFORM=xcb).
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include "routes/window_manager_route.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // A screen that tests the diagnostics addresses must never reach the real default gateway.
  if (qEnvironmentVariableIsEmpty("CLOUDNORVALE_GATEWAY_HOST")) qputenv("CLOUDNORVALE_GATEWAY_HOST", "127.0.0.1");
  QApplication app(argc, argv);
  // A closing screen opened by a test must not end the test program; tests of the closing flow
  // put their own recorder here.
  WindowManagerRoute::definirEncerrar([] {});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
