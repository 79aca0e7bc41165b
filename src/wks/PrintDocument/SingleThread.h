// A worker thread that is stopped through its stop event and joined. Owners keep an empty
// CJoinableThread member, construct a running one bound to a method and Swap it in; Stop (or the
// destructor) sets the stop event and waits for the thread.
//
// The thread function receives the stop event (manual reset) and a context pointer; it must wait on the
// stop event together with its own events and return promptly once it is set, because Stop waits without
// a time limit. It must not call Start or CloseStopEvent of its own object (Stop holds the object's mutex
// while it joins). Stop on the thread itself (its owner destroyed on its own worker) joins nothing: the
// thread is let go, keeps its context and ends when its function returns; the function must then touch
// nothing of the gone owner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Event.h"

using ThreadFunction = std::function<int(iqxlib::Event& stopEvent, void* context)>;

struct WorkingThreadCtx {
    iqxlib::Event stopEvent;
    ThreadFunction function;
    void* context = nullptr;
    const void* owner = nullptr;  // only shown in log lines
};

class CJoinableThread {
public:
    // Empty: no thread and no stop event; Start returns false.
    CJoinableThread() noexcept = default;

    // Binds a method of the owner and starts the thread; throws iqxlib::CIqxException on failure.
    template <class Owner>
    CJoinableThread(Owner* owner, int (Owner::*method)(iqxlib::Event&, void*))
    {
        Init(owner, [owner, method](iqxlib::Event& stop, void* ctx) { return (owner->*method)(stop, ctx); }, 78, 83);
    }
    // Takes an already bound callable and starts the thread; throws iqxlib::CIqxException on failure.
    CJoinableThread(const void* owner, ThreadFunction function) { Init(owner, std::move(function), 98, 103); }

    ~CJoinableThread();
    CJoinableThread(const CJoinableThread&) = delete;
    CJoinableThread& operator=(const CJoinableThread&) = delete;

    // True when running (already, or newly started); false when the thread could not be created.
    bool Start();
    // Sets the stop event and waits for the thread; nothing when idle.
    void Stop();
    void CloseStopEvent();
    // Exchanges the threads (and their contexts) of the two objects; neither thread is stopped.
    void Swap(CJoinableThread& other);

    // Thread id (gettid) of the running thread, 0 when idle.
    uint32_t ThreadId() const;

private:
    void Init(const void* owner, ThreadFunction function, unsigned eventLine, unsigned startLine);
    static void WorkingThread(WorkingThreadCtx* ctx);

    std::shared_ptr<WorkingThreadCtx> m_ctx;
    std::thread m_thread;
    uint32_t m_tid = 0;
    mutable std::mutex m_mutex;
};
