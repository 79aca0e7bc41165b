#include "infra/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>

#include "build_settings.h"

namespace Settings {

QString value(const char* envName, const char* fallback) {
  const char* v = std::getenv(envName);
  if (v != nullptr && *v != '\0') return QString::fromUtf8(v);
  return QString::fromUtf8(fallback);
}

namespace {

int inteiro(const QString& texto, const char* fallback) {
  bool ok = false;
  const int v = texto.toInt(&ok);
  if (ok) return v;
  return QString::fromUtf8(fallback).toInt();
}

// A setting of the build. In a release build nothing in the user's environment replaces it: not
// the service's address (and with it TLS), the deadline of its calls, the time server behind the
// offline grace period, the support contacts or the signers trusted.
QString daCompilacao(const char* envName, const char* doBuild) {
  return build_settings::kRelease ? QString::fromUtf8(doBuild) : value(envName, doBuild);
}
int inteiroDaCompilacao(const char* envName, const char* doBuild) {
  return inteiro(daCompilacao(envName, doBuild), doBuild);
}

}  // namespace

int intValue(const char* envName, const char* fallback) { return inteiro(value(envName, fallback), fallback); }

QString version() { return QString::fromUtf8(build_settings::kVersion); }
QString apiUrl() { return daCompilacao("CLOUDNORVALE_API_URL", build_settings::kApiUrl); }
QString publicHost() { return daCompilacao("CLOUDNORVALE_PUBLIC_HOST", build_settings::kPublicHost); }
QString serviceHost() { return daCompilacao("CLOUDNORVALE_SERVICE_HOST", build_settings::kServiceHost); }
QString gatewayHost() { return daCompilacao("CLOUDNORVALE_GATEWAY_HOST", build_settings::kGatewayHost); }
QString ntpServer() { return daCompilacao("CLOUDNORVALE_NTP_SERVER", build_settings::kNtpServer); }
int ntpPort() { return inteiroDaCompilacao("CLOUDNORVALE_NTP_PORT", build_settings::kNtpPort); }
int ntpTimeoutMs() { return inteiroDaCompilacao("CLOUDNORVALE_NTP_TIMEOUT_MS", build_settings::kNtpTimeoutMs); }
int httpTimeoutMs() { return inteiroDaCompilacao("CLOUDNORVALE_HTTP_TIMEOUT_MS", build_settings::kHttpTimeoutMs); }
QString supportEmail() { return daCompilacao("CLOUDNORVALE_SUPPORT_EMAIL", build_settings::kSupportEmail); }
QString supportPhone() { return daCompilacao("CLOUDNORVALE_SUPPORT_PHONE", build_settings::kSupportPhone); }
QString supportChatUrl() { return daCompilacao("CLOUDNORVALE_SUPPORT_CHAT_URL", build_settings::kSupportChatUrl); }
QString uploadKey() { return daCompilacao("CLOUDNORVALE_UPLOAD_KEY", build_settings::kUploadKey); }
QString trustAnchors() {
  const QString caminho = daCompilacao("CLOUDNORVALE_TRUST_ANCHORS", build_settings::kTrustAnchors);
  if (caminho.isEmpty() || QDir::isAbsolutePath(caminho)) return caminho;
  return QDir(QCoreApplication::applicationDirPath()).filePath(caminho);
}

}  // namespace Settings
