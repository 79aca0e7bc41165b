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

}  // namespace

int intValue(const char* envName, const char* fallback) { return inteiro(value(envName, fallback), fallback); }

QString version() { return QString::fromUtf8(build_settings::kVersion); }

// Every setting of the build read through daCompilacao: its reader, its variable and the value the
// build gave it (a number falls back to the build's when the variable's text is none).
#define CN_AJUSTES_DA_COMPILACAO(TEXTO, NUMERO)                  \
  TEXTO(apiUrl, CLOUDNORVALE_API_URL, kApiUrl)                   \
  TEXTO(publicHost, CLOUDNORVALE_PUBLIC_HOST, kPublicHost)       \
  TEXTO(serviceHost, CLOUDNORVALE_SERVICE_HOST, kServiceHost)    \
  TEXTO(gatewayHost, CLOUDNORVALE_GATEWAY_HOST, kGatewayHost)    \
  TEXTO(ntpServer, CLOUDNORVALE_NTP_SERVER, kNtpServer)          \
  NUMERO(ntpPort, CLOUDNORVALE_NTP_PORT, kNtpPort)               \
  NUMERO(ntpTimeoutMs, CLOUDNORVALE_NTP_TIMEOUT_MS, kNtpTimeoutMs) \
  NUMERO(httpTimeoutMs, CLOUDNORVALE_HTTP_TIMEOUT_MS, kHttpTimeoutMs) \
  TEXTO(supportEmail, CLOUDNORVALE_SUPPORT_EMAIL, kSupportEmail) \
  TEXTO(supportPhone, CLOUDNORVALE_SUPPORT_PHONE, kSupportPhone) \
  TEXTO(supportChatUrl, CLOUDNORVALE_SUPPORT_CHAT_URL, kSupportChatUrl) \
  TEXTO(uploadKey, CLOUDNORVALE_UPLOAD_KEY, kUploadKey)
#define CN_TEXTO(leitor, variavel, doBuild) \
  QString leitor() { return daCompilacao(#variavel, build_settings::doBuild); }
#define CN_NUMERO(leitor, variavel, doBuild) \
  int leitor() { return inteiro(daCompilacao(#variavel, build_settings::doBuild), build_settings::doBuild); }
CN_AJUSTES_DA_COMPILACAO(CN_TEXTO, CN_NUMERO)
#undef CN_NUMERO
#undef CN_TEXTO
#undef CN_AJUSTES_DA_COMPILACAO

QString trustAnchors() {
  const QString caminho = daCompilacao("CLOUDNORVALE_TRUST_ANCHORS", build_settings::kTrustAnchors);
  if (caminho.isEmpty() || QDir::isAbsolutePath(caminho)) return caminho;
  return QDir(QCoreApplication::applicationDirPath()).filePath(caminho);
}

}  // namespace Settings
