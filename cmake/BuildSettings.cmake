# Settings of the build. Each one is a cache variable compiled into a generated header and, except
# in a release build, can be overridden at run time by the environment variable of the same name
# (see README). Defaults point
# at loopback so that nothing built from this tree reaches another host.
set(CLOUDNORVALE_API_URL "http://127.0.0.1:18080/api" CACHE STRING "Base URL of the web service (ends in /api)")
set(CLOUDNORVALE_PUBLIC_HOST "127.0.0.1" CACHE STRING "Public host address (link quality, diagnostics)")
set(CLOUDNORVALE_SERVICE_HOST "127.0.0.1" CACHE STRING "Service address (link quality, diagnostics)")
set(CLOUDNORVALE_GATEWAY_HOST "" CACHE STRING "Gateway address of the diagnostics; empty reads the default route of the system")
set(CLOUDNORVALE_NTP_SERVER "127.0.0.1" CACHE STRING "SNTP server")
set(CLOUDNORVALE_NTP_PORT "12300" CACHE STRING "SNTP server port")
set(CLOUDNORVALE_NTP_TIMEOUT_MS "3000" CACHE STRING "Longest wait for one SNTP answer")
set(CLOUDNORVALE_HTTP_TIMEOUT_MS "60000" CACHE STRING "Total deadline of one web-service call")
set(CLOUDNORVALE_SUPPORT_EMAIL "suporte@cloudnorvale.invalid" CACHE STRING "Support e-mail address")
set(CLOUDNORVALE_SUPPORT_PHONE "(11) 4000-0000" CACHE STRING "Support telephone number as displayed")
set(CLOUDNORVALE_SUPPORT_CHAT_URL "http://127.0.0.1:18080/chat" CACHE STRING "Click-to-chat address of the support number")
# The release check and the upload key's placeholder.
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseSettings.cmake)
set(CLOUDNORVALE_UPLOAD_KEY "${CLOUDNORVALE_PLACEHOLDER_UPLOAD_KEY}" CACHE STRING "Key that identifies this product on diagnostics upload")
set(CLOUDNORVALE_TRUST_ANCHORS "trust/anchors.pem" CACHE STRING "PEM trust anchors for signature checks of downloaded programs (a relative path is taken from the program's folder)")
option(CLOUDNORVALE_RELEASE "Release build: no setting of the build (addresses, deadlines, trust anchors) can be replaced through the environment" OFF)
if(CLOUDNORVALE_RELEASE)
  cloudnorvale_check_release_settings()
endif()

set(DOCRELAY_VANTLER_DIR "/opt/Calderwick/Vantler 3" CACHE STRING "Installation folder of the channel library")
set(DOCRELAY_CONFIG_DIR "/etc/docrelay" CACHE STRING "Folder of docrelay.ini (DOCRELAY_CONFIG_FILE overrides the path)")
set(DOCRELAY_COMMON_APPDATA "/var/lib" CACHE STRING "Common application-data folder (DOCRELAY_COMMON_APPDATA overrides)")
set(DOCRELAY_DOCUMENT_SILENCE_MS "30000" CACHE STRING "How long a document may receive nothing before the later documents of its printer go ahead of it (at most 60000)")
set(DOCRELAY_FIXED_BUILD_DATE "" CACHE STRING "Build date docrelay's logs show (\"Mmm dd yyyy\") in place of the compiler's date; empty: the compiler's")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
