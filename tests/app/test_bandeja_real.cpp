// The window and the tray on a real X server: an Xvfb of this test's own (a tray host on a
// display other tests share would change what they see), once with the tray host trayer and
// once without any tray. The steps run in cn_bandeja_check, a program of its own display.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ServidorX {
 public:
  ServidorX() {
    // -displayfd: the server picks a free display and writes its number.
    _xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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
  ~ServidorX() {
    if (_xvfb.state() == QProcess::NotRunning) return;
    _xvfb.terminate();
    if (!_xvfb.waitForFinished(5000)) {
      _xvfb.kill();
      _xvfb.waitForFinished(5000);
    }
  }
  const QString& display() const { return _display; }

 private:
  QProcess _xvfb;
  QString _display;
};

struct Resultado {
  int codigo = -1;
  QString saida;
};

Resultado verificar(const QStringList& args) {
  ServidorX x;
  EXPECT_FALSE(x.display().isEmpty()) << "Xvfb não iniciou";
  if (x.display().isEmpty()) return {};
  QTemporaryDir casa;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), x.display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("HOME"), casa.path());
  // No desktop session: the tray is the X11 one, or none.
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(CN_BANDEJA_CHECK), args);
  EXPECT_TRUE(p.waitForStarted(5000));
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished(5000);
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

TEST(BandejaReal, WithATrayHostCloseHidesAndTheMenuOpensOrEnds) {
  const Resultado r = verificar({QStringLiteral("--com-bandeja")});
  EXPECT_EQ(r.codigo, 0) << r.saida.toStdString();
  EXPECT_FALSE(r.saida.contains(QStringLiteral("FALHA"))) << r.saida.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("OK Cancelar volta à bandeja"))) << r.saida.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("\nFIM"))) << r.saida.toStdString();
}

TEST(BandejaReal, WithoutATrayCloseMinimisesSoTheAppStaysReachable) {
  const Resultado r = verificar({QStringLiteral("--sem-bandeja")});
  EXPECT_EQ(r.codigo, 0) << r.saida.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("OK sem bandeja minimiza"))) << r.saida.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("\nFIM"))) << r.saida.toStdString();
}

}  // namespace
