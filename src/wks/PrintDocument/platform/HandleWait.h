// Thread-pool waits on events, in the place of CreateThreadpoolWait / SetThreadpoolWait /
// WaitForThreadpoolWaitCallbacks.
//
// A wait is armed on one event with Set and fires once: when the event is signalled, its callback runs on
// a pool thread (an auto-reset event's signal is consumed by the wait, as a satisfied wait does). To wait
// again the callback, or anyone, calls Set again. Callbacks of different waits may run at the same time;
// one wait never runs two callbacks at once, since it fires only once per Set.
//
// Releasing a wait (its destructor) disarms it, drops a callback that has fired but not started, and
// blocks until a running callback has returned. A callback must therefore never release its own wait
// (it would wait for itself): release it from another thread. One dispatcher thread watches every armed
// event (epoll); the pool grows to the number of callbacks running at once and its threads are kept until
// the process exits, when they are joined (every wait must be released by then).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Event.h"

namespace iqxlib {

class HandleWait {
public:
    // The callback's second argument is the wait result: WAIT_OBJECT_0 for a signalled event.
    using Callback = std::function<void(HandleWait& wait, uint32_t waitResult)>;

    // Null (errno set) when the dispatcher cannot be started.
    static std::unique_ptr<HandleWait> Create(Callback callback);
    ~HandleWait();
    HandleWait(const HandleWait&) = delete;
    HandleWait& operator=(const HandleWait&) = delete;

    // Arms the wait on `event`, no time-out; the wait keeps the event alive while armed. Null disarms
    // (a fired callback not yet started still runs). False (errno set) when the event cannot be watched.
    bool Set(std::shared_ptr<Event> event);

    struct State;   // shared with the dispatcher

private:
    explicit HandleWait(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace iqxlib
