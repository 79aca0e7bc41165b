# What a release build must not keep from the loopback defaults: its web service must be reached
# over TLS, and its SNTP server must be one the workstation can reach, or the offline grace
# period never works. Local and test builds keep loopback. Nothing here contacts either address.
#
# Also runs on its own, for the check alone:
#   cmake -DCLOUDNORVALE_API_URL=... -DCLOUDNORVALE_NTP_SERVER=... -P cmake/ReleaseSettings.cmake

# Sets `out` to the reason why `server` cannot be a release's SNTP server, or to "" when it can.
function(cloudnorvale_ntp_server_problem server out)
  string(STRIP "${server}" host)
  string(TOLOWER "${host}" host)
  # "[::1]" and "host." name the same hosts as "::1" and "host".
  string(REGEX REPLACE "^\\[(.*)\\]$" "\\1" host "${host}")
  string(REGEX REPLACE "\\.$" "" host "${host}")
  set(problem "")
  if(host STREQUAL "")
    set(problem "no SNTP server is set")
  elseif(host MATCHES "^127\\.[0-9.]+$" OR host MATCHES "^0+\\.[0-9.]+$"
         OR host MATCHES "^(0*:)*:*0*1$" OR host MATCHES "^(0*:)+:*$" OR host MATCHES "^::ffff:127\\."
         OR host STREQUAL "localhost" OR host MATCHES "\\.localhost$" OR host STREQUAL "localhost.localdomain")
    set(problem "the SNTP server '${server}' is a loopback address")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Sets `out` to the reason why `url` cannot be a release's web-service address, or to "".
function(cloudnorvale_api_url_problem url out)
  string(STRIP "${url}" u)
  set(problem "")
  if(NOT u MATCHES "^[Hh][Tt][Tt][Pp][Ss]://[^/?#]+")
    set(problem "the web-service address '${url}' is not an https address")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Stops the configuration when the release settings would keep a loopback default.
function(cloudnorvale_check_release_settings)
  cloudnorvale_api_url_problem("${CLOUDNORVALE_API_URL}" api)
  cloudnorvale_ntp_server_problem("${CLOUDNORVALE_NTP_SERVER}" ntp)
  set(problems "")
  foreach(p IN ITEMS "${api}" "${ntp}")
    if(NOT p STREQUAL "")
      string(APPEND problems "\n  - ${p}")
    endif()
  endforeach()
  if(NOT problems STREQUAL "")
    message(FATAL_ERROR "CLOUDNORVALE_RELEASE=ON needs the service's own settings:${problems}\n"
                        "Set -DCLOUDNORVALE_API_URL=https://.../api and -DCLOUDNORVALE_NTP_SERVER=<the SNTP server>.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cloudnorvale_check_release_settings()
endif()
