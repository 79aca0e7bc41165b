#pragma once

#include <QApplication>
#include <atomic>

// The toolkit binding with the framework-error hook: an exception thrown out of an event
// handler (building, laying out, painting) is logged and the app goes on. Named apart from
// `Aplicacao`, the remote-application record of the connection data.
class AplicacaoQt : public QApplication {
  Q_OBJECT
 public:
  AplicacaoQt(int& argc, char** argv);

  // Start-up step 6: from here on, errors in event handlers and in started tasks are caught.
  void instalarTratadores();
  bool notify(QObject* receptor, QEvent* evento) override;

  static constexpr const char* kHookFramework = "QApplication::notify";
  static constexpr const char* kHookAssincrono = "Async::iniciar (erro assíncrono não tratado)";

 private:
  // Read by notify() on every thread that delivers events (the icon pre-drawing one too).
  std::atomic<bool> _tratadoresInstalados = false;
};
