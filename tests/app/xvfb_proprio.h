// An Xvfb of the test's own: the server picks a free display (-displayfd) and writes its number, so
// tests that run at once never share a screen. Stopped, within a bounded wait, with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class XvfbProprio {
 public:
  explicit XvfbProprio(const QString& tela) {
    _xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), tela, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!_xvfb.waitForStarted(5000)) return;
    QByteArray saida;
    for (int i = 0; i < 100 && !saida.contains('\n'); ++i) {
      _xvfb.waitForReadyRead(100);
      saida += _xvfb.readAllStandardOutput();
    }
    bool ok = false;
    const int numero = saida.trimmed().toInt(&ok);
    if (ok) _display = QStringLiteral(":%1").arg(numero);
  }
  ~XvfbProprio() {
    if (_xvfb.state() == QProcess::NotRunning) return;
    _xvfb.terminate();
    if (!_xvfb.waitForFinished(5000)) {
      _xvfb.kill();
      _xvfb.waitForFinished(5000);
    }
  }
  XvfbProprio(const XvfbProprio&) = delete;
  XvfbProprio& operator=(const XvfbProprio&) = delete;

  // ":N", empty when the server did not start.
  const QString& display() const { return _display; }

 private:
  QProcess _xvfb;
  QString _display;
};
