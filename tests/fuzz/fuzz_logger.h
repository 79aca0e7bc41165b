// A logger for the fuzz targets that formats every line and drops it, so that what a line prints
// out of peer bytes is read in full (a text read past its end shows up under the sanitizers).
#pragma once

#include <cstdarg>
#include <cstdio>

#include "QxLogger.h"

class FormattingLogger : public IQxLogger {
public:
    FormattingLogger() { g_pQxLogger.store(this); }
    void Print(uint32_t, const char* format, va_list args) override
    {
        char text[4096];
        if (format != nullptr)
            std::vsnprintf(text, sizeof text, format, args);
    }
    void PrintTagged(const char*, const char*, va_list) override {}
    void Dump(uint32_t, const void*, size_t, const char*, va_list) override {}
    bool IsEnabled(uint32_t) override { return true; }
};

// Installed once per process.
inline void InstallFuzzLogger()
{
    static FormattingLogger* logger = new FormattingLogger;
    (void)logger;
}
