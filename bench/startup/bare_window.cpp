// The reference of bench_startup: the least a Qt Widgets program does to put a window up. It
// writes one line once its window is shown and the event loop runs, then waits to be ended.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel janela(QStringLiteral("Cloud NORVALE"));
  janela.resize(650, 650);
  janela.show();
  QTimer::singleShot(0, [] {
    std::puts("pronto");
    std::fflush(stdout);
  });
  return app.exec();
}
