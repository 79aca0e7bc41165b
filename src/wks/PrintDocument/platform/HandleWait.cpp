/*
 * Runs HandleWait callbacks through one process-wide dispatcher: an epoll thread plus a worker
 * pool that grows on demand. Set passes the shared State to Arm, which registers a close-on-exec
 * duplicate of the event's descriptor as a one-shot epoll entry under a fresh key. Loop finds the
 * key in m_armed, consumes an auto-reset signal, disarms the State and queues it. A worker marks
 * it running under its own mutex and calls the callback. The destructor disarms, sets released so
 * queued jobs are skipped, and waits on idle while a callback runs.
 */
#include "platform/HandleWait.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace iqxlib {

// Held through shared_ptr by the HandleWait, m_armed and the job queue, so a queued job keeps it
// alive; owner is used only while released is false.
struct HandleWait::State {
    HandleWait* owner = nullptr;
    Callback callback;

    // Guarded by the dispatcher's mutex.
    std::shared_ptr<Event> event;
    // A duplicate, so disarming can close it without closing the Event's own descriptor.
    int fd = -1;        // a duplicate of the event's descriptor, registered while armed
    uint64_t key = 0;   // its registration

    // Guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable idle;
    bool released = false;
    bool running = false;
    std::thread::id runner;
};

namespace {

// Callbacks that block (a page printed onto CUPS) must not hold up others, so the pool grows up to this
// many threads, which stay until the process ends.
constexpr size_t kMaxWorkers = 64;

class Dispatcher {
public:
    static Dispatcher* Get()
    {
        // Ends at exit, before the libraries' own teardown: its threads have used Qt (page drawing), and
        // Qt's globals must not go while threads it adopted still live.
        static Dispatcher instance;
        // The static is built once; a failed start is remembered, and every later call returns
        // null with the saved errno.
        if (!instance.m_started) {
            errno = instance.m_error;
            return nullptr;
        }
        return &instance;
    }

    Dispatcher() { m_started = Start(); }
    ~Dispatcher()
    {
        if (!m_started)
            return;
        {
            std::lock_guard lock(m_poolMutex);
            // Set under the pool mutex so a worker's wait predicate cannot miss it; the eventfd
            // write then ends Loop through key 0.
            m_stopping = true;
        }
        m_work.notify_all();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        if (m_loop.joinable())
            m_loop.join();
        for (std::thread& t : m_workerThreads)
            if (t.joinable())
                t.join();
        ::close(m_wake);
        ::close(m_epoll);
    }

    bool Arm(const std::shared_ptr<HandleWait::State>& st, std::shared_ptr<Event> event)
    {
        std::lock_guard lock(m_mutex);
        // Any earlier arming is dropped first, so Set replaces the event, and a failure leaves the
        // wait disarmed.
        DisarmLocked(*st);
        if (!event || !event->IsValid())
            return event == nullptr;
        // Close-on-exec, as every descriptor of this process: a program started meanwhile must not keep it.
        const int fd = ::fcntl(event->fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return false;
        epoll_event ev{};
        // A one-shot entry stays registered but silent after one report, so a manual-reset event
        // that remains signalled does not fire again until rearmed.
        ev.events = EPOLLIN | EPOLLONESHOT;
        // Keys only grow, so a report still pending for a key that was disarmed and rearmed finds
        // no entry.
        ev.data.u64 = ++m_nextKey;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        st->fd = fd;
        st->key = ev.data.u64;
        st->event = std::move(event);
        m_armed[st->key] = st;
        return true;
    }

    void Disarm(HandleWait::State& st)
    {
        std::lock_guard lock(m_mutex);
        DisarmLocked(st);
    }

private:
    bool Start()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_epoll < 0 || m_wake < 0) {
            m_error = errno;
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;   // keys of waits start at 1
        // Thread creation reports failure by throwing system_error; epoll_ctl failure takes the
        // same path so both close the descriptors and keep the error.
        try {
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0)
                throw std::system_error(errno, std::generic_category());
            m_loop = std::thread(&Dispatcher::Loop, this);
        } catch (const std::system_error& e) {
            m_error = e.code().value();
            ::close(m_epoll);
            ::close(m_wake);
            return false;
        }
        return true;
    }

    void DisarmLocked(HandleWait::State& st)
    {
        if (st.fd >= 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, st.fd, nullptr);
            ::close(st.fd);
            m_armed.erase(st.key);
        }
        st.fd = -1;
        st.key = 0;
        st.event.reset();
    }

    // Blocks with no time-out; only key 0 or an epoll_wait error other than EINTR ends it,
    // dropping the rest of that batch.
    void Loop()
    {
        epoll_event ready[32];
        for (;;) {
            const int n = ::epoll_wait(m_epoll, ready, 32, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                if (ready[i].data.u64 == 0)
                    return;   // the dispatcher ends
                std::shared_ptr<HandleWait::State> fired;
                {
                    std::lock_guard lock(m_mutex);
                    auto it = m_armed.find(ready[i].data.u64);
                    if (it == m_armed.end())
                        continue;   // disarmed meanwhile
                    HandleWait::State& st = *it->second;
                    // TryConsume runs under m_mutex; on failure the one-shot entry is rearmed
                    // under the same key.
                    if (!st.event->IsManualReset() && !st.event->TryConsume()) {
                        // Another waiter took the signal: keep waiting.
                        epoll_event ev{};
                        ev.events = EPOLLIN | EPOLLONESHOT;
                        ev.data.u64 = st.key;
                        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, st.fd, &ev);
                        continue;
                    }
                    fired = it->second;
                    // Disarming before queueing makes each Set fire at most once.
                    DisarmLocked(st);
                }
                Queue(std::move(fired));
            }
        }
    }

    void Queue(std::shared_ptr<HandleWait::State> st)
    {
        std::lock_guard lock(m_poolMutex);
        m_jobs.push_back(std::move(st));
        // A thread starts only when jobs outnumber idle workers and the cap allows: 2 idle, 3
        // queued, 10 running starts an eleventh, which counts itself idle and takes a job, so no
        // notify is needed.
        if (m_idle < m_jobs.size() && m_workers < kMaxWorkers) {
            try {
                m_workerThreads.emplace_back(&Dispatcher::Worker, this);
                ++m_workers;
                return;
            } catch (const std::system_error&) {
                // Runs on an existing thread once one is free.
            }
        }
        m_work.notify_one();
    }

    void Worker()
    {
        for (;;) {
            std::shared_ptr<HandleWait::State> st;
            {
                std::unique_lock lock(m_poolMutex);
                ++m_idle;
                // After m_stopping a worker still drains queued jobs and returns only on an empty
                // queue.
                m_work.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
                --m_idle;
                if (m_jobs.empty())
                    return;
                st = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            {
                std::lock_guard lock(st->mutex);
                // Checking released and setting running under one mutex means the destructor
                // either sees running or its flag is seen here.
                if (st->released)
                    continue;
                st->running = true;
                st->runner = std::this_thread::get_id();
            }
            // No lock is held here, so the callback may call Set on its own wait.
            st->callback(*st->owner, WAIT_OBJECT_0);
            {
                std::lock_guard lock(st->mutex);
                st->running = false;
                st->runner = {};
            }
            st->idle.notify_all();
        }
    }

    bool m_started = false;
    int m_error = 0;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_loop;
    std::mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<HandleWait::State>> m_armed;
    uint64_t m_nextKey = 0;

    std::mutex m_poolMutex;
    std::condition_variable m_work;
    std::deque<std::shared_ptr<HandleWait::State>> m_jobs;
    size_t m_idle = 0;
    size_t m_workers = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workerThreads;
};

}  // namespace

std::unique_ptr<HandleWait> HandleWait::Create(Callback callback)
{
    if (!Dispatcher::Get())
        return nullptr;
    auto st = std::make_shared<State>();
    st->callback = std::move(callback);
    std::unique_ptr<HandleWait> wait(new HandleWait(st));
    st->owner = wait.get();
    return wait;
}

HandleWait::~HandleWait()
{
    // Disarming first stops new queueing; released then drops a queued job, and the idle wait
    // covers a running one.
    Dispatcher::Get()->Disarm(*m_state);
    std::unique_lock lock(m_state->mutex);
    m_state->released = true;
    // A callback releasing its own wait must not wait for itself (it would never return).
    if (m_state->runner != std::this_thread::get_id())
        m_state->idle.wait(lock, [&] { return !m_state->running; });
}

bool HandleWait::Set(std::shared_ptr<Event> event)
{
    return Dispatcher::Get()->Arm(m_state, std::move(event));
}

}  // namespace iqxlib
