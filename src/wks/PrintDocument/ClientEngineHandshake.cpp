// The client engine's side of the connection handshake: one negotiation context per accepted
// connection, its task, and the clean-up after it. The handshake itself is the Links::handshake
// function (HandshakeTask.h).
#include "ClientEngine.h"

#include <cinttypes>
#include <exception>

#include "QxLogger.h"

// The lambda below keeps its own copy of the session text, because the caller's pointer need not
// outlive this call. The copy is made before the try block so the exception log can still print
// it. A null guidText becomes an empty session text.
bool CClientEngine::StartInitConnection(const char* guidText, VT_HANDLE connection)
{
    const std::string guid = guidText ? guidText : "";
    try {
        auto source = std::make_shared<iqxlib::CancellationSource>();
        // The lock is held across Task::Run and the map insertion. A quick handshake's clean-up
        // calls CloseInitConnection, which takes this lock, so it cannot look up the handle before
        // the new context is stored.
        std::lock_guard lock(m_handshakeLock);
        const auto key = reinterpret_cast<uintptr_t>(reinterpret_cast<uintptr_t>(connection));
        // A context already stored for this handle is cancelled and waited for, with the lock
        // still held, and then dropped. This keeps at most one context per handle; the new one
        // takes the same key.
        if (auto it = m_handshakes.find(key); it != m_handshakes.end()) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CClientEngine::StartInitConnection: (118)[Session: %s] Found negotiation context for "
                              "connecting to the handle: 0x%016" PRIXPTR ". Start waiting for the completion of the negotiation task...",
                              guid.c_str(), reinterpret_cast<uintptr_t>(connection));
            uint32_t status = 0;
            const TaskWaitStatus wait = WaitNegotiationTask(it->second, true, &status);
            if (wait == Task_Completed)
                IQxLogger::Printf(g_pQxLogger, 3,
                                  "CClientEngine::StartInitConnection: (130)[Session: %s] hConn: 0x%016" PRIXPTR
                                  " Previous negotiation task result: %s (%d)",
                                  guid.c_str(), reinterpret_cast<uintptr_t>(connection), GetNetCommandStatusName(status),
                                  static_cast<int>(status));
            else
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CClientEngine::StartInitConnection: (125)[Session: %s] hConn: 0x%016" PRIXPTR
                                  " Previous negotiation task status: %s (%d)",
                                  guid.c_str(), reinterpret_cast<uintptr_t>(connection), GetTaskWaitStatusName(wait),
                                  static_cast<int>(wait));
            m_handshakes.erase(it);
        }
        iqxlib::CancellationToken token = source->Token();
        // Without a handshake function the task reports netError_Fail and still goes through the
        // clean-up.
        auto task = iqxlib::Task<uint32_t>::Run([this, guid, connection, token]() -> std::optional<uint32_t> {
            std::optional<uint32_t> status =
                m_links.handshake ? m_links.handshake(*this, guid, connection, token) : std::optional<uint32_t>(netError_Fail);
            if (!status)
                return status;   // cancelled: the canceller cleans up
            // The clean-up runs on the clean-up group, not inside the task, because
            // CloseInitConnection waits for this very task. A failed handshake's connection is
            // closed first. A successful one stays open for the client that AddClient stored, and
            // only its context is removed. cancel is false because the work has already ended.
            RunCleanup([this, guid, connection, s = *status] {
                if (s != netError_Success && m_links.closeConnection)
                    m_links.closeConnection(connection);
                CloseInitConnection(guid, connection, false);
            });
            return status;
        });
        m_handshakes[key] = NegotiationContext{std::move(task), std::move(source)};
        return true;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CClientEngine::StartInitConnection: (350)[Session: %s] Conn:0x%016" PRIXPTR ". Exception => descr: \"%s\"",
                          guid.c_str(), reinterpret_cast<uintptr_t>(connection), e.what());
        return false;
    }
}

// Takes the handle's context out of the map under the lock, then waits for its task only after the
// lock is released. An unbounded wait therefore does not block other connections from starting or
// closing. A handle with no context, for example one already closed or replaced, only logs and
// returns.
void CClientEngine::CloseInitConnection(const std::string& guidText, VT_HANDLE connection, bool cancel)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::CloseInitConnection: (397)[Session: %s] begin for hConn = 0x%016" PRIXPTR ", Cancel = %s...",
                      guidText.c_str(), reinterpret_cast<uintptr_t>(connection), cancel ? "TRUE" : "FALSE");
    // Receives the stored context by move, so the map entry is empty when it is erased.
    NegotiationContext context;
    {
        std::lock_guard lock(m_handshakeLock);
        auto it = m_handshakes.find(reinterpret_cast<uintptr_t>(connection));
        if (it == m_handshakes.end()) {
            IQxLogger::Printf(g_pQxLogger, 4, "CClientEngine::CloseInitConnection: (404)[Session: %s] hConn = 0x%016" PRIXPTR ". Negotiation task not found.",
                              guidText.c_str(), reinterpret_cast<uintptr_t>(connection));
            return;
        }
        context = std::move(it->second);
        m_handshakes.erase(it);
    }
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CClientEngine::CloseInitConnection: (411)[Session: %s] Start waiting for the completion of the "
                      "negotiation task: hConn = 0x%016" PRIXPTR "...",
                      guidText.c_str(), reinterpret_cast<uintptr_t>(connection));
    uint32_t status = 0;
    const TaskWaitStatus wait = WaitNegotiationTask(context, cancel, &status);
    if (wait == Task_Completed)
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CClientEngine::CloseInitConnection: (421)[Session: %s] hConn: 0x%016" PRIXPTR
                          ". Negotiation task result: %s (%d)",
                          guidText.c_str(), reinterpret_cast<uintptr_t>(connection), GetNetCommandStatusName(status),
                          static_cast<int>(status));
    else
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CClientEngine::CloseInitConnection: (416)[Session: %s] hConn: 0x%016" PRIXPTR
                          ". Negotiation task status: %s (%d)",
                          guidText.c_str(), reinterpret_cast<uintptr_t>(connection), GetTaskWaitStatusName(wait),
                          static_cast<int>(wait));
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::CloseInitConnection: (425)[Session: %s]  hConn = 0x%016" PRIXPTR ". Negotiation task canceled.",
                      guidText.c_str(), reinterpret_cast<uintptr_t>(connection));
}

// A context whose task was never set gives Task_NotAssigned without touching the source. The
// cancel request is skipped when there is no source or it is already cancelled. The status is
// written only on completion, so callers preset it to 0. Failed gives Task_ErrorStatus.
TaskWaitStatus CClientEngine::WaitNegotiationTask(NegotiationContext& context, bool cancel, uint32_t* status)
{
    if (!context.task.Valid())
        return Task_NotAssigned;
    if (cancel && context.source && !context.source->IsCanceled())
        context.source->Cancel();
    uint32_t value = 0;
    switch (context.task.Wait(&value)) {
    case iqxlib::TaskEnd::Completed:
        if (status)
            *status = value;
        return Task_Completed;
    case iqxlib::TaskEnd::Canceled:
        return Task_Canceled;
    case iqxlib::TaskEnd::NotComplete:
        return Task_NotComplete;
    case iqxlib::TaskEnd::Failed:
        break;
    }
    return Task_ErrorStatus;
}

size_t CClientEngine::NegotiationCountForTesting()
{
    std::lock_guard lock(m_handshakeLock);
    return m_handshakes.size();
}
