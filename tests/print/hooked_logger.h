// A test logger that hands each line, formatted, to a hook on the thread that logs it, after the base
// logger has kept it: for tests that must act at the moment a given line is written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

template <class BaseLogger>
class HookedLogger : public BaseLogger {
public:
    explicit HookedLogger(std::function<void(const std::string& line)> hook) : m_hook(std::move(hook)) {}
    void Print(uint32_t level, const char* format, va_list args) override
    {
        va_list copy;
        va_copy(copy, args);
        char text[2048];
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        BaseLogger::Print(level, format, args);
        m_hook(text);
    }

private:
    std::function<void(const std::string&)> m_hook;
};
