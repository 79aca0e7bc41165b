// A release build refuses to configure with the loopback defaults of the web service and the
// SNTP server; local builds keep them. Only names are given: nothing is contacted.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Saida {
  int codigo = -1;
  QString texto;
};

Saida cmake(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(CN_CMAKE), args);
  EXPECT_TRUE(p.waitForStarted(10000));
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(5000);
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

Saida verificar(const char* url, const char* ntp) {
  return cmake({QStringLiteral("-DCLOUDNORVALE_API_URL=") + QString::fromUtf8(url),
                QStringLiteral("-DCLOUDNORVALE_NTP_SERVER=") + QString::fromUtf8(ntp), QStringLiteral("-P"),
                QStringLiteral(CN_SOURCE_DIR "/cmake/ReleaseSettings.cmake")});
}

}  // namespace

TEST(ReleaseSettings, AcceptsOnlyHttpsAndAnSntpServerOffLoopback) {
  struct Caso {
    const char* url;
    const char* ntp;
    bool aceita;
  };
  const Caso casos[] = {
      {"https://servico.example/api", "ntp.example", true},
      {"HTTPS://servico.example/api", "192.0.2.10", true},
      {"https://servico.example/api", "2001:db8::123", true},
      {"https://servico.example/api", "localhost.example", true},
      {"http://127.0.0.1:18080/api", "127.0.0.1", false},  // the local defaults
      {"http://servico.example/api", "ntp.example", false},
      {"https:///api", "ntp.example", false},
      {"servico.example/api", "ntp.example", false},
      {"", "ntp.example", false},
      {"https://servico.example/api", "127.0.0.1", false},
      {"https://servico.example/api", "127.53.0.1", false},
      {"https://servico.example/api", "localhost", false},
      {"https://servico.example/api", "LocalHost.", false},
      {"https://servico.example/api", "relogio.localhost", false},
      {"https://servico.example/api", "localhost.localdomain", false},
      {"https://servico.example/api", "::1", false},
      {"https://servico.example/api", "[::1]", false},
      {"https://servico.example/api", "0:0:0:0:0:0:0:1", false},
      {"https://servico.example/api", "::ffff:127.0.0.1", false},
      {"https://servico.example/api", "0.0.0.0", false},
      {"https://servico.example/api", "", false},
      {"https://servico.example/api", "  ", false},
  };
  for (const Caso& c : casos) {
    const Saida s = verificar(c.url, c.ntp);
    EXPECT_EQ(s.codigo == 0, c.aceita) << "'" << c.url << "' '" << c.ntp << "': " << s.texto.toStdString();
    if (!c.aceita) {
      EXPECT_TRUE(s.texto.contains(QStringLiteral("CLOUDNORVALE_RELEASE=ON"))) << s.texto.toStdString();
    }
  }
}

TEST(ReleaseSettings, TheTreeRefusesAReleaseConfigureWithTheLoopbackDefaults) {
  QTemporaryDir build;
  ASSERT_TRUE(build.isValid());
  const Saida s = cmake({QStringLiteral("-S"), QStringLiteral(CN_SOURCE_DIR), QStringLiteral("-B"), build.path(),
                         QStringLiteral("-G"), QStringLiteral("Ninja"), QStringLiteral("-DCLOUDNORVALE_RELEASE=ON")});
  EXPECT_NE(s.codigo, 0) << s.texto.toStdString();
  EXPECT_TRUE(s.texto.contains(QStringLiteral("is not an https address"))) << s.texto.toStdString();
  EXPECT_TRUE(s.texto.contains(QStringLiteral("is a loopback address"))) << s.texto.toStdString();
}
