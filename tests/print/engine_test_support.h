// Pieces shared by the network engine tests: a logger that keeps the lines, a receiver standing
// in for the client engine, and the environment that wires them to one engine.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "NetworkEngine.h"
#include "QxLogger.h"

namespace engine_test {

class CapturingLogger : public IQxLogger {
public:
    CapturingLogger() { m_previous = g_pQxLogger.exchange(this); }
    ~CapturingLogger() override { g_pQxLogger.store(m_previous); }

    void Print(uint32_t level, const char* format, va_list args) override
    {
        // A null format would be undefined in vsnprintf; keep the line so a test sees it.
        char text[2048] = "(null format)";
        if (format != nullptr)
            std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, text});
    }
    void PrintTagged(const char*, const char*, va_list) override {}
    void Dump(uint32_t, const void*, size_t, const char*, va_list) override {}
    bool IsEnabled(uint32_t) override { return true; }

    // Lines that contain `part`, with their level.
    std::vector<std::pair<uint32_t, std::string>> Find(const std::string& part)
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<uint32_t, std::string>> out;
        for (auto& l : m_lines)
            if (l.second.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    bool Has(const std::string& part) { return !Find(part).empty(); }

private:
    IQxLogger* m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<std::pair<uint32_t, std::string>> m_lines;
};

class MockReceiver : public IConnectionReceiver {
public:
    MOCK_METHOD(bool, StartInitConnection, (const char* guidText, VT_HANDLE connection), (override));
    MOCK_METHOD(void, CloseRdpClient, (const char* guidText, VT_HANDLE connection), (override));
};

// Points the engine's callbacks at `engine` and the client engine at `receiver` (either may be empty).
inline void Wire(std::weak_ptr<CNetworkEngine> engine, std::shared_ptr<IConnectionReceiver> receiver,
                 std::function<bool()> exitSignaled = {})
{
    CNetworkEngine::SetEnvironment({[engine] { return engine.lock(); }, [receiver] { return receiver; },
                                    std::move(exitSignaled)});
}

inline void Unwire() { CNetworkEngine::SetEnvironment({}); }

// A session record with the GUID {01234567-89AB-CDEF-0123-456789ABCDEF}.
inline VT_SESSION_INFO Session(uint32_t id = 7, uint32_t type = VT_SESSION_TYPE_USER, uint8_t last = 0xef)
{
    VT_SESSION_INFO s{};
    const uint8_t guid[16] = {0x67, 0x45, 0x23, 0x01, 0xab, 0x89, 0xef, 0xcd,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, last};
    std::copy(guid, guid + 16, s.SessionGuid);
    s.Type = type;
    s.SessionId = id;
    const char16_t user[] = u"maria";
    const char16_t domain[] = u"CORP";
    std::copy(user, user + 6, s.UserName);
    std::copy(domain, domain + 5, s.Domain);
    return s;
}

}  // namespace engine_test
