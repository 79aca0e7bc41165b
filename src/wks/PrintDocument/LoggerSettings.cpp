// The logger's four settings, read from the INI section that stands in for its registry key.
#include "QxLogger.h"
#include "QxLoggerBuffer.h"
#include "platform/ConfigStore.h"

void CQxLogger::ReadSettings(ConfigStore& store, bool writable)
{
    // The level is stored last: whoever sees an edit's level sees the rest of that edit too.
    const std::optional<uint32_t> level = store.GetUInt32("LogLevel");
    if (!level && !store.Has("LogLevel") && writable)
        store.SetUInt32("LogLevel", m_level.load());

    uint32_t number = store.GetUInt32("RotationLogFileNumber").value_or(10);
    if (number > 99)
        number = 99;
    if (number == 0)
        number = 1;
    m_rotationFileNumber.store(number);

    if (auto mb = store.GetUInt32("RotationLogFileSizeMB")) {
        uint64_t megabytes = (*mb == 0 || *mb > 1000) ? 1000 : *mb;
        m_rotationSize.store(megabytes * 1048576ull);
    }
    if (auto max = store.GetUInt32("OverrideLogMaxFiles"))
        m_maxFiles.store(*max);

    std::lock_guard lock(m_mapLock);
    for (auto& [key, buffer] : m_buffers) {
        if (!buffer)
            continue;
        buffer->SetRotationFileNumber(m_rotationFileNumber.load());
        buffer->SetRotationSize(m_rotationSize.load());
    }
    if (level)
        m_level.store(*level);
}
