// A release build refuses to configure with the loopback defaults of the web service, the SNTP
// server and the support chat, with a chat that is no web address, or with the placeholder upload
// key; local builds keep them. Only names are given: nothing is contacted or resolved. And a
// release build takes none of its settings from the environment, which local builds follow.
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <vector>

#include <gtest/gtest.h>

#include "infra/settings.h"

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

// The release check alone, on settings a release would take; each case changes one of them.
struct Ajustes {
  const char* url = "https://servico.example/api";
  const char* ntp = "ntp.example";
  const char* chat = "https://wa.example/5511999990000";
  const char* chave = "chave-da-loja-1f3a";
};

Saida verificar(const Ajustes& a) {
  return cmake({QStringLiteral("-DCLOUDNORVALE_API_URL=") + QString::fromUtf8(a.url),
                QStringLiteral("-DCLOUDNORVALE_NTP_SERVER=") + QString::fromUtf8(a.ntp),
                QStringLiteral("-DCLOUDNORVALE_SUPPORT_CHAT_URL=") + QString::fromUtf8(a.chat),
                QStringLiteral("-DCLOUDNORVALE_UPLOAD_KEY=") + QString::fromUtf8(a.chave), QStringLiteral("-P"),
                QStringLiteral(CN_SOURCE_DIR "/cmake/ReleaseSettings.cmake")});
}

// Each setting the release check reads, the values it takes and those it refuses: among these,
// every loopback spelling the resolver or Qt's URL parser takes for 127/8 or ::1, in each address.
struct Campo {
  const char* nome;
  const char* Ajustes::*ajuste;
  std::vector<const char*> aceitos;
  std::vector<const char*> recusados;
};

const Campo kCampos[] = {
    {"CLOUDNORVALE_API_URL",
     &Ajustes::url,
     {"https://servico.example/api", "HTTPS://servico.example/api", "https://localhost.example/api",
      "https://128.0.0.1/api", "https://[2001:db8::1]:8443/api"},
     {"http://127.0.0.1:18080/api" /* the local default */, "http://servico.example/api", "https:///api",
      "servico.example/api", "", "https://127.0.0.1/api", "https://127.1.2.3:443/api", "https://localhost/api",
      "https://LOCALHOST.:8443/api", "https://localhost?x=1", "https://api.localhost/api",
      "https://user:pw@localhost/api", "https://[::1]/api", "https://[::1]:8443/api", "https://[::ffff:127.0.0.1]/api",
      "https://[::ffff:7f00:1]/api", "https://2130706433/api", "https://0x7f000001/api", "https://0177.0.0.1/api",
      "https://127.1/api", "https://ip6-localhost/api", "https://%6c%6fcalhost/api"}},
    {"CLOUDNORVALE_NTP_SERVER",
     &Ajustes::ntp,
     {"ntp.example", "192.0.2.10", "2001:db8::123", "localhost.example", "1.127.0.1",
      "::ffff:808:7f01" /* ::ffff:8.8.127.1 */},
     {"127.0.0.1", "127.53.0.1", "localhost", "LocalHost.", "localhost..", "relogio.localhost",
      "localhost.localdomain", "ip6-localhost", "ip6-loopback", "localhost6", "::1", "[::1]", "::1%lo",
      "0:0:0:0:0:0:0:1", "0000::0001", "::", "::ffff:127.0.0.1", "::ffff:7f00:1", "0:0:0:0:0:FFFF:7F12:3456",
      "2130706433", "2147483647" /* 127.255.255.255 */, "0x7f000001", "0X7F.1", "0177.0.0.1", "017700000001",
      "127.1", "127.0.1", "0.0.0.0", "0", "", "  "}},
    {"CLOUDNORVALE_SUPPORT_CHAT_URL",
     &Ajustes::chat,
     {"https://wa.example/5511999990000", "HTTP://wa.example/5511999990000"},
     {"wa.example/5511999990000", "https:///5511999990000", "file:///etc/passwd", "mailto:suporte@servico.example",
      "javascript:alert(1)", "/usr/bin/xterm", "", "http://127.0.0.1:18080/chat" /* the local default */,
      "https://localhost/chat", "https://[::1]/chat", "https://2130706433/chat"}},
    {"CLOUDNORVALE_UPLOAD_KEY",
     &Ajustes::chave,
     {"chave-da-loja-1f3a"},
     {"cloudnorvale-local-key" /* the local default */, " cloudnorvale-local-key ", ""}},
};

}  // namespace

TEST(ReleaseSettings, RefusesEveryLoopbackAddressAndThePlaceholderKey) {
  for (const Campo& c : kCampos) {
    for (const bool aceita : {true, false}) {
      for (const char* valor : aceita ? c.aceitos : c.recusados) {
        Ajustes a;
        a.*c.ajuste = valor;
        const Saida s = verificar(a);
        EXPECT_EQ(s.codigo == 0, aceita) << c.nome << "='" << valor << "': " << s.texto.toStdString();
        if (!aceita) {
          EXPECT_TRUE(s.texto.contains(QStringLiteral("CLOUDNORVALE_RELEASE=ON"))) << s.texto.toStdString();
        }
      }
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
  EXPECT_TRUE(s.texto.contains(QStringLiteral("CLOUDNORVALE_SUPPORT_CHAT_URL"))) << s.texto.toStdString();
  EXPECT_TRUE(s.texto.contains(QStringLiteral("CLOUDNORVALE_UPLOAD_KEY"))) << s.texto.toStdString();
}

namespace {

// Each setting of the build, what a user's environment would set it to, and what the release
// build under test (tests/support/settings_release) was given.
struct Ambiente {
  const char* nome;
  const char* doAmbiente;
  const char* daRelease;
};
const Ambiente kAmbiente[] = {
    {"CLOUDNORVALE_API_URL", "http://127.0.0.1:1/api", "https://servico.example/api"},
    {"CLOUDNORVALE_PUBLIC_HOST", "127.0.0.2", "192.0.2.1"},
    {"CLOUDNORVALE_SERVICE_HOST", "127.0.0.3", "192.0.2.2"},
    {"CLOUDNORVALE_GATEWAY_HOST", "127.0.0.4", "192.0.2.3"},
    {"CLOUDNORVALE_NTP_SERVER", "127.0.0.1", "ntp.example"},
    {"CLOUDNORVALE_NTP_PORT", "12300", "123"},
    {"CLOUDNORVALE_NTP_TIMEOUT_MS", "1", "3000"},
    {"CLOUDNORVALE_HTTP_TIMEOUT_MS", "0", "60000"},
    {"CLOUDNORVALE_SUPPORT_EMAIL", "outro@example.invalid", "suporte@servico.example"},
    {"CLOUDNORVALE_SUPPORT_PHONE", "0", "(11) 4000-1234"},
    {"CLOUDNORVALE_SUPPORT_CHAT_URL", "file:///usr/bin/xterm", "https://wa.example/5511999990000"},
    {"CLOUDNORVALE_UPLOAD_KEY", "cloudnorvale-local-key", "chave-da-loja-1f3a"},
    {"CLOUDNORVALE_TRUST_ANCHORS", "/tmp/anchors.pem", "/opt/cloudnorvale/trust/anchors.pem"},
};

// The settings as the release program reads them, by name.
QMap<QString, QString> lidosNaRelease(const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CN_SETTINGS_RELEASE), {});
  EXPECT_TRUE(p.waitForStarted(10000));
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(5000);
  }
  EXPECT_EQ(p.exitCode(), 0);
  QMap<QString, QString> lidos;
  for (const QString& linha : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype igual = linha.indexOf(QLatin1Char('='));
    lidos.insert(linha.left(igual), linha.mid(igual + 1));
  }
  return lidos;
}

}  // namespace

TEST(ReleaseSettings, AReleaseBuildTakesNoSettingFromTheEnvironment) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const Ambiente& a : kAmbiente) env.insert(QString::fromUtf8(a.nome), QString::fromUtf8(a.doAmbiente));
  const QMap<QString, QString> lidos = lidosNaRelease(env);
  for (const Ambiente& a : kAmbiente) {
    SCOPED_TRACE(a.nome);
    ASSERT_TRUE(lidos.contains(QString::fromUtf8(a.nome)));
    EXPECT_EQ(lidos.value(QString::fromUtf8(a.nome)).toStdString(), a.daRelease);
  }
}

TEST(ReleaseSettings, ALocalBuildFollowsTheEnvironment) {
  for (const Ambiente& a : kAmbiente) qputenv(a.nome, a.doAmbiente);
  EXPECT_EQ(Settings::apiUrl().toStdString(), "http://127.0.0.1:1/api");
  EXPECT_EQ(Settings::httpTimeoutMs(), 0);
  EXPECT_EQ(Settings::ntpServer().toStdString(), "127.0.0.1");
  EXPECT_EQ(Settings::ntpPort(), 12300);
  EXPECT_EQ(Settings::supportChatUrl().toStdString(), "file:///usr/bin/xterm");
  EXPECT_EQ(Settings::trustAnchors().toStdString(), "/tmp/anchors.pem");
  for (const Ambiente& a : kAmbiente) qunsetenv(a.nome);
}
