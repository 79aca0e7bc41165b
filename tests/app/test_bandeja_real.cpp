// The window and the tray on a real X server: an Xvfb of this test's own (a tray host on a
// display other tests share would change what they see), once with the tray host trayer and
// once without any tray. The steps run in cn_bandeja_check, a program of its own display.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "xvfb_proprio.h"

namespace {

struct Resultado {
  int codigo = -1;
  QString saida;
};

Resultado verificar(const QStringList& args) {
  XvfbProprio x(QStringLiteral("1280x1024x24"));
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

TEST(BandejaReal, WithoutATrayKeepingTheAppOpenKeepsTheWindowOnView) {
  const Resultado r = verificar({QStringLiteral("--sem-bandeja")});
  EXPECT_EQ(r.codigo, 0) << r.saida.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("OK sem bandeja a janela fica à vista"))) << r.saida.toStdString();
  EXPECT_TRUE(r.saida.contains(QStringLiteral("\nFIM"))) << r.saida.toStdString();
}

}  // namespace
