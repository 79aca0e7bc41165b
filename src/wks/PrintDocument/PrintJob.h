#pragma once
// The spooler job of a printed document, as far as the print file needs it: its ID, its status flags
// (JOB_STATUS_* bits, kept current by the job watch) and the spooler commands applied to it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CPhysPrinter;

class CPrintJob {
public:
    CPrintJob(uint32_t jobId, std::shared_ptr<CPhysPrinter> printer);

    uint32_t GetJobId() const { return m_jobId; }
    uint32_t GetStatus();
    void SetStatus(uint32_t status);
    bool IsCanceled();   // JOB_STATUS_DELETING or JOB_STATUS_DELETED
    bool IsPaused();     // JOB_STATUS_PAUSED
    // One JOB_CONTROL_* command on the spooler; `remote` tells that it comes from the server.
    bool SetJobCommand(bool remote, uint32_t command);

    std::mutex& JobMutex() { return m_jobMutex; }

private:
    const uint32_t m_jobId;
    std::shared_ptr<CPhysPrinter> m_printer;
    std::mutex m_jobMutex;
    uint32_t m_status = 0;
};
