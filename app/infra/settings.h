#pragma once

#include <QString>

// Settings of the build, each overridable by the environment variable of the same name
// (tests and local runs point them at loopback fakes), except the version, which is the build's.
// A release build (CLOUDNORVALE_RELEASE) takes every one of them from the build alone.
namespace Settings {

// The environment value of `envName` when set and not empty, else `fallback`: for the run-time
// settings that only the environment gives, in every build.
QString value(const char* envName, const char* fallback);
int intValue(const char* envName, const char* fallback);

QString version();           // app version sent to the service: the build's only
QString apiUrl();            // CLOUDNORVALE_API_URL
QString publicHost();        // CLOUDNORVALE_PUBLIC_HOST
QString serviceHost();       // CLOUDNORVALE_SERVICE_HOST
QString gatewayHost();       // CLOUDNORVALE_GATEWAY_HOST (empty: the system's default route)
QString ntpServer();         // CLOUDNORVALE_NTP_SERVER
int ntpPort();               // CLOUDNORVALE_NTP_PORT
int ntpTimeoutMs();          // CLOUDNORVALE_NTP_TIMEOUT_MS
int httpTimeoutMs();         // CLOUDNORVALE_HTTP_TIMEOUT_MS
QString supportEmail();      // CLOUDNORVALE_SUPPORT_EMAIL
QString supportPhone();      // CLOUDNORVALE_SUPPORT_PHONE
QString supportChatUrl();    // CLOUDNORVALE_SUPPORT_CHAT_URL
QString uploadKey();         // CLOUDNORVALE_UPLOAD_KEY
// CLOUDNORVALE_TRUST_ANCHORS; a relative path is taken from the program's folder.
QString trustAnchors();

}  // namespace Settings
