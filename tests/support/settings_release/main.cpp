// Prints every setting of the build as the program reads it, one "name=value" a line.
#include <QCoreApplication>
#include <QTextStream>

#include "infra/settings.h"

// Each value comes from a static Settings getter, and the text before each "=" is fixed here
// rather than taken from Settings, so the output shows what the build reads under those names.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream saida(stdout);
  // The chain fixes the order of the lines; QTextStream buffers them and writes them out when
  // saida is destroyed at return.
  saida << "CLOUDNORVALE_API_URL=" << Settings::apiUrl() << '\n'
        << "CLOUDNORVALE_PUBLIC_HOST=" << Settings::publicHost() << '\n'
        << "CLOUDNORVALE_SERVICE_HOST=" << Settings::serviceHost() << '\n'
        << "CLOUDNORVALE_GATEWAY_HOST=" << Settings::gatewayHost() << '\n'
        << "CLOUDNORVALE_NTP_SERVER=" << Settings::ntpServer() << '\n'
        << "CLOUDNORVALE_NTP_PORT=" << Settings::ntpPort() << '\n'
        << "CLOUDNORVALE_NTP_TIMEOUT_MS=" << Settings::ntpTimeoutMs() << '\n'
        << "CLOUDNORVALE_HTTP_TIMEOUT_MS=" << Settings::httpTimeoutMs() << '\n'
        << "CLOUDNORVALE_SUPPORT_EMAIL=" << Settings::supportEmail() << '\n'
        << "CLOUDNORVALE_SUPPORT_PHONE=" << Settings::supportPhone() << '\n'
        << "CLOUDNORVALE_SUPPORT_CHAT_URL=" << Settings::supportChatUrl() << '\n'
        << "CLOUDNORVALE_UPLOAD_KEY=" << Settings::uploadKey() << '\n'
        << "CLOUDNORVALE_TRUST_ANCHORS=" << Settings::trustAnchors() << '\n';
  return 0;
}
