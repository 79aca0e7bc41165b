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

int intValue(const char* envName, const char* fallback) {
  bool ok = false;
  const int v = value(envName, fallback).toInt(&ok);
  if (ok) return v;
  return QString::fromUtf8(fallback).toInt();
}

QString version() { return QString::fromUtf8(build_settings::kVersion); }
QString apiUrl() { return value("CLOUDNORVALE_API_URL", build_settings::kApiUrl); }
QString publicHost() { return value("CLOUDNORVALE_PUBLIC_HOST", build_settings::kPublicHost); }
QString serviceHost() { return value("CLOUDNORVALE_SERVICE_HOST", build_settings::kServiceHost); }
QString ntpServer() { return value("CLOUDNORVALE_NTP_SERVER", build_settings::kNtpServer); }
int ntpPort() { return intValue("CLOUDNORVALE_NTP_PORT", build_settings::kNtpPort); }
int ntpTimeoutMs() { return intValue("CLOUDNORVALE_NTP_TIMEOUT_MS", build_settings::kNtpTimeoutMs); }
int httpTimeoutMs() { return intValue("CLOUDNORVALE_HTTP_TIMEOUT_MS", build_settings::kHttpTimeoutMs); }
QString supportEmail() { return value("CLOUDNORVALE_SUPPORT_EMAIL", build_settings::kSupportEmail); }
QString supportPhone() { return value("CLOUDNORVALE_SUPPORT_PHONE", build_settings::kSupportPhone); }
QString supportChatUrl() { return value("CLOUDNORVALE_SUPPORT_CHAT_URL", build_settings::kSupportChatUrl); }
QString uploadKey() { return value("CLOUDNORVALE_UPLOAD_KEY", build_settings::kUploadKey); }
QString trustAnchors() {
  // In a release build nothing in the user's environment decides which signers are trusted.
  const QString caminho = build_settings::kRelease ? QString::fromUtf8(build_settings::kTrustAnchors)
                                                   : value("CLOUDNORVALE_TRUST_ANCHORS", build_settings::kTrustAnchors);
  if (caminho.isEmpty() || QDir::isAbsolutePath(caminho)) return caminho;
  return QDir(QCoreApplication::applicationDirPath()).filePath(caminho);
}

}  // namespace Settings
