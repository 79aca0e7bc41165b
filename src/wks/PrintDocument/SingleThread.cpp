#include "SingleThread.h"

#include <cinttypes>
#include <exception>
#include <future>
#include <system_error>

#include "IqxException.h"
#include "QxLogger.h"
#include "platform/LastError.h"
#include "platform/ProcessInfo.h"

void CJoinableThread::Init(const void* owner, ThreadFunction function, unsigned eventLine, unsigned startLine)
{
    {
        std::lock_guard lock(m_mutex);
        m_ctx = std::make_shared<WorkingThreadCtx>();
        m_ctx->function = std::move(function);
        m_ctx->owner = owner;
        if (!m_ctx->stopEvent.IsValid() && !m_ctx->stopEvent.Create(true, false))
            throw iqxlib::CIqxException("SingleThread", eventLine);
    }
    if (!Start()) {
        CloseStopEvent();
        throw iqxlib::CIqxException("SingleThread", startLine);
    }
}

CJoinableThread::~CJoinableThread()
{
    Stop();
    CloseStopEvent();
}

bool CJoinableThread::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        return true;
    if (!m_ctx || !m_ctx->stopEvent.IsValid())
        return false;
    m_ctx->stopEvent.Reset();
    std::promise<uint32_t> started;
    std::future<uint32_t> tid = started.get_future();
    try {
        // The thread shares its context: one that was let go of without a join (Stop on its own
        // thread) still finds its function and stop event after its owner has gone.
        m_thread = std::thread([ctx = m_ctx, started = std::move(started)]() mutable {
            started.set_value(platform::ProcessInfo::ThreadId());
            WorkingThread(ctx.get());
        });
    } catch (const std::system_error& e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CJoinableThread::Start: (204)Unable to create thread: _beginthreadex() failed. GLE = %d",
                          e.code().value());
        return false;
    }
    m_tid = tid.get();
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CJoinableThread::Start: (207)New thread has been created. TID: %d, Task owner: 0x%016" PRIXPTR
                      ", Context: 0x%016" PRIXPTR,
                      static_cast<int>(m_tid), reinterpret_cast<uintptr_t>(m_ctx->owner),
                      reinterpret_cast<uintptr_t>(m_ctx->context));
    return true;
}

void CJoinableThread::Stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        return;
    m_ctx->stopEvent.Set();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // A join here would wait for ever (the runtime aborts it): the thread is on its way out of
        // the function that asked (a worker that let its owner's last reference go), so it is let go
        // and ends on its own.
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CJoinableThread::Stop: Stop called on the thread itself. TID: %d, Task owner: 0x%016" PRIXPTR
                          ": not joined",
                          static_cast<int>(m_tid), reinterpret_cast<uintptr_t>(m_ctx->owner));
        m_thread.detach();
        m_tid = 0;
        return;
    }
    m_thread.join();
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CJoinableThread::Stop: (147)The thread ended. TID: %d, Task owner: 0x%016" PRIXPTR
                      ", Context: 0x%016" PRIXPTR,
                      static_cast<int>(m_tid), reinterpret_cast<uintptr_t>(m_ctx->owner),
                      reinterpret_cast<uintptr_t>(m_ctx->context));
    m_tid = 0;
}

void CJoinableThread::CloseStopEvent()
{
    std::lock_guard lock(m_mutex);
    // The running thread still waits on the event: it is closed only once the thread is gone. A
    // thread let go of without a join shares the context and the event closes with it.
    if (m_ctx && !m_thread.joinable() && m_ctx.use_count() == 1)
        m_ctx->stopEvent.Close();
}

void CJoinableThread::Swap(CJoinableThread& other)
{
    if (this == &other)
        return;
    std::scoped_lock lock(m_mutex, other.m_mutex);
    std::swap(m_thread, other.m_thread);
    std::swap(m_tid, other.m_tid);
    std::swap(m_ctx, other.m_ctx);
}

uint32_t CJoinableThread::ThreadId() const
{
    std::lock_guard lock(m_mutex);
    return m_tid;
}

void CJoinableThread::WorkingThread(WorkingThreadCtx* ctx)
{
    try {
        ctx->function(ctx->stopEvent, ctx->context);
    } catch (const iqxlib::CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CJoinableThread::WorkingThread: Exception: Error(%u), Module(\"%s\"), Line(%u), Desc(\"%s\")",
                          e.Error(), e.Module().c_str(), e.Line(), e.Text().c_str());
    } catch (const iqxlib::CIqxException* e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CJoinableThread::WorkingThread: Exception: Error(%u), Module(\"%s\"), Line(%u), Desc(\"%s\")",
                          e->Error(), e->Module().c_str(), e->Line(), e->Text().c_str());
        delete e;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CJoinableThread::WorkingThread: Exception: Error(%u) Desc(\"%s\")",
                          static_cast<unsigned>(iqxlib::GetLastError()), e.what());
    }
}
