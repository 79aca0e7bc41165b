// The reference of bench_startup: the least a Qt Widgets program does to put a window up. Once
// its first frame is drawn it appends one line to the file named by its argument (the way the
// app's log names its first frame), then waits to be ended.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

namespace {

class Janela : public QLabel {
 public:
  Janela(QString texto, QString marca) : QLabel(std::move(texto)), _marca(std::move(marca)) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (_exibida) return;
    _exibida = true;
    QTimer::singleShot(0, this, [this] {
      QFile f(_marca);
      if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write("pronto\n");
    });
  }

 private:
  QString _marca;
  bool _exibida = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  Janela janela(QStringLiteral("Cloud NORVALE"), args.value(1));
  janela.resize(650, 650);
  janela.show();
  return app.exec();
}
