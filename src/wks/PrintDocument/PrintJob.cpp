#include "PrintJob.h"

#include "PhysPrinter.h"
#include "PrintHelper.h"
#include "platform/SpoolerTypes.h"

CPrintJob::CPrintJob(uint32_t jobId, std::shared_ptr<CPhysPrinter> printer)
    : m_jobId(jobId), m_printer(std::move(printer)) {}

uint32_t CPrintJob::GetStatus() {
    std::lock_guard lock(m_jobMutex);
    return m_status;
}

void CPrintJob::SetStatus(uint32_t status) {
    std::lock_guard lock(m_jobMutex);
    m_status = status;
}

bool CPrintJob::IsCanceled() { return (GetStatus() & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0; }

bool CPrintJob::IsPaused() { return (GetStatus() & JOB_STATUS_PAUSED) != 0; }

bool CPrintJob::SetJobCommand(bool /*remote*/, uint32_t command) {
    if (!m_printer) return false;
    return PrintHelper::Job::SetJobInfo(m_printer->GetPrinterName(), m_printer->GetHandle(), m_jobId, 0, command);
}
