// One log file: a transfer buffer whose writer thread appends the queued records to the file, opening
// or creating it on demand (a new file starts with the header), rotating it by size into numbered
// copies "<base>(NN).txt", and closing it when idle. A log directory that is a symlink gets no writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "SmartHandle.h"
#include "TransferBuffer.h"

class CQxLogger;

class CQxLoggerBuffer : public CTransferBuffer {
public:
    static constexpr uint32_t kRotationCheckEvery = 5000;
    static constexpr uint32_t kIndexUnset = 0xFFFFFFFFu;
    // The writer gathers records and hands them to the file in one system call once this many bytes
    // are waiting (or the queue is empty).
    static constexpr size_t kWriteBlockBytes = 64 * 1024;

    // basePath: directory and name without ".txt". Throws iqxlib::CIqxException (transfer buffer).
    CQxLoggerBuffer(CQxLogger* owner, std::string basePath, uint64_t rotationSize, std::u16string header,
                    uint32_t rotationFileNumber);
    ~CQxLoggerBuffer() override;  // writes every queued record first

    bool Write(const void* data, size_t count, bool last) override;

    void SetRotationSize(uint64_t bytes) noexcept { m_rotationSize.store(bytes); }
    void SetRotationFileNumber(uint32_t n) noexcept { m_rotationFileNumber.store(n ? n : 1); }
    // Closes the file when nothing was written for more than idleMs.
    void CloseIfIdle(uint64_t nowTick, uint32_t idleMs);

    const std::string& FileName() const noexcept { return m_fileName; }
    const std::string& BasePath() const noexcept { return m_basePath; }
    bool IsFileOpen();

private:
    bool OpenFile(bool truncate);
    bool CheckRotation();
    uint32_t Renumber();
    bool IsJunction();
    void Append(const void* data, size_t count);
    void FlushPending();
    void CloseFile();

    bool m_headerNeeded = true;
    [[maybe_unused]] CQxLogger* m_owner;   // the logger this buffer writes for
    std::string m_basePath;
    std::string m_fileName;
    std::atomic<uint64_t> m_rotationSize;
    uint32_t m_rotationIndex = kIndexUnset;
    unique_fd m_file;
    uint64_t m_lastWrite;
    uint32_t m_writeCounter = 0;
    std::atomic<uint32_t> m_rotationFileNumber;
    std::string m_header;  // UTF-16LE bytes
    std::string m_directory;
    std::mutex m_fileLock;
    uint64_t m_junctionTime = 0;
    // Bytes not yet written; the writer hands them to the file once the queue is empty, or when many
    // have gathered, instead of one system call per record.
    std::vector<uint8_t> m_pending;
};
