/*
 * A single-thread event loop: Run waits on one epoll set holding an eventfd for the message queue
 * and any added descriptors, and calls message handlers and descriptor callbacks on the thread
 * that runs it. Post and Send queue a message under the mutex and then bump the eventfd; the loop
 * drains the queue, answering each Send through its promise. Quit sets a flag checked between
 * handlers; once Run or the destructor has ended the loop, new messages are refused and every
 * queued Send gets 0.
 */
#include "platform/MessageLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

const uint32_t MessageLoop::kReadable = EPOLLIN;

MessageLoop::MessageLoop()
{
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        // errno is saved before close, which may overwrite it, so the exception carries the error
        // of the call that failed.
        const int err = errno;
        close(epoll_);
        throw std::system_error(err, std::generic_category(), "eventfd");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
        const int err = errno;
        close(wake_);
        close(epoll_);
        throw std::system_error(err, std::generic_category(), "epoll_ctl");
    }
}

MessageLoop::~MessageLoop()
{
    std::deque<Pending> left;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        left.swap(queue_);
    }
    // Answering leftover Sends with 0 releases any thread blocked in future.get().
    for (auto& p : left)
        if (p.answer)
            p.answer->set_value(0);
    close(wake_);
    close(epoll_);
}

void MessageLoop::SetHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void MessageLoop::Wake()
{
    const uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) still wakes the loop.
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool MessageLoop::Post(Message message)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return false;
        queue_.push_back(Pending{std::move(message), nullptr});
    }
    Wake();
    return true;
}

intptr_t MessageLoop::Send(Message message)
{
    // On the loop thread a queued message could only run after this call returns, so waiting for
    // it would never end; the handler is called directly instead.
    if (IsLoopThread())
        return Dispatch(message);
    auto answer = std::make_shared<std::promise<intptr_t>>();
    auto future = answer->get_future();
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return 0;
        queue_.push_back(Pending{std::move(message), answer});
    }
    Wake();
    // Blocks until DrainQueue, the end of Run or the destructor sets the promise.
    return future.get();
}

bool MessageLoop::AddSource(int fd, uint32_t events, SourceCallback callback)
{
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    // The callback is stored only once epoll accepts fd; adding a descriptor already watched fails
    // with EEXIST and keeps the first callback.
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    sources_[fd] = std::make_shared<SourceCallback>(std::move(callback));
    return true;
}

void MessageLoop::RemoveSource(int fd)
{
    std::lock_guard lock(mutex_);
    if (sources_.erase(fd) != 0)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

intptr_t MessageLoop::Dispatch(const Message& message)
{
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock and called outside it, so a handler may Post,
        // SetHandler or AddSource without deadlocking on the non-recursive mutex.
        handler = handler_;
    }
    return handler ? handler(message) : 0;
}

void MessageLoop::DrainQueue()
{
    uint64_t count;
    // Reading resets the eventfd counter to zero so that later writes wake epoll again; EAGAIN on
    // an already empty counter does no harm.
    while (read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    for (;;) {
        Pending next;
        {
            std::lock_guard lock(mutex_);
            // quit_ is checked before each message, so Quit takes effect after the handler now
            // running, leaving the rest queued.
            if (quit_ || queue_.empty())
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        const intptr_t result = Dispatch(next.message);
        if (next.answer)
            next.answer->set_value(result);
    }
}

void MessageLoop::Run()
{
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
    }
    epoll_event events[16];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                break;
        }
        const int n = epoll_wait(epoll_, events, 16, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;  // cannot happen with a valid epoll descriptor; end rather than spin
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == wake_) {
                DrainQueue();
                continue;
            }
            // Holding a copy of the shared callback keeps it alive when it calls RemoveSource on
            // its own descriptor.
            std::shared_ptr<SourceCallback> callback;
            {
                std::lock_guard lock(mutex_);
                // This break only leaves the current batch of events; the outer loop then sees
                // quit_ and stops.
                if (quit_)
                    break;
                auto it = sources_.find(events[i].data.fd);
                if (it != sources_.end())
                    callback = it->second;
            }
            if (callback)
                (*callback)(events[i].events);
        }
    }
    std::deque<Pending> left;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        loopThread_ = {};
        left.swap(queue_);
    }
    for (auto& p : left)
        if (p.answer)
            p.answer->set_value(0);
}

void MessageLoop::Quit()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    Wake();
}

bool MessageLoop::IsLoopThread() const
{
    std::lock_guard lock(mutex_);
    return loopThread_ == std::this_thread::get_id();
}

}  // namespace platform
