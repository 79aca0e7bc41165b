// A logger for tests that keeps every line (level or tag, formatted text) in memory and is published
// as the process logger while it lives.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "QxLogger.h"

class RecordingLogger : public IQxLogger {
public:
    struct Line {
        std::string level;
        std::string text;
    };

    RecordingLogger() { m_previous = g_pQxLogger.exchange(this); }
    ~RecordingLogger() override { g_pQxLogger.store(m_previous); }

    void Print(uint32_t level, const char* format, va_list args) override
    {
        Add(std::to_string(level), format, args);
    }
    void PrintTagged(const char* tag, const char* format, va_list args) override { Add(tag, format, args); }
    void Dump(uint32_t level, const void*, size_t, const char* format, va_list args) override
    {
        Add(std::to_string(level), format, args);
    }
    bool IsEnabled(uint32_t) override { return true; }

    std::vector<Line> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    size_t CountContaining(const std::string& part)
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& l : m_lines)
            n += l.text.find(part) != std::string::npos;
        return n;
    }

private:
    void Add(std::string level, const char* format, va_list args)
    {
        // A null format would be undefined in vsnprintf; keep the line so a test sees it.
        char buf[4096] = "(null format)";
        if (format != nullptr)
            std::vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard lock(m_mutex);
        m_lines.push_back({std::move(level), buf});
    }

    std::mutex m_mutex;
    std::vector<Line> m_lines;
    IQxLogger* m_previous = nullptr;
};
