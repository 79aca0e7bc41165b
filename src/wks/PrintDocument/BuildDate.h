// The build date as the logs show it, in the compiler's form "Mmm dd yyyy" ("Dec  5 2026" for a
// one-digit day): the date this code was compiled, unless the build settings fix one
// (DOCRELAY_FIXED_BUILD_DATE, for reproducible builds).
#pragma once

#include "build_settings.h"

inline const char* DocrelayBuildDate()
{
    return build_settings::kDocrelayBuildDate[0] != '\0' ? build_settings::kDocrelayBuildDate : __DATE__;
}
