/*
 * Implements cancellation sources and tokens, the thread start and wait helpers behind Task, and
 * TaskGroup. A source and its tokens share one State whose mutex guards the cancelled flag and the
 * callback list, and callbacks always run outside that lock. TaskGroup counts running bodies in
 * m_pending; each body's thread records its group in a thread-local, which lets Wait from inside a
 * group task leave itself out of the count.
 */
#include "platform/Task.h"

namespace iqxlib {

CancellationSource::CancellationSource() : m_state(std::make_shared<State>()) {}

CancellationToken CancellationSource::GetToken() const { return CancellationToken(m_state); }

void CancellationSource::Cancel()
{
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->canceled)
            return;
        m_state->canceled = true;
        // The list is swapped out under the lock and run afterwards, so a callback may register on
        // the same token or cancel again without deadlocking; each stored callback runs once.
        callbacks.swap(m_state->callbacks);
    }
    for (auto& callback : callbacks)
        callback();
}

bool CancellationSource::IsCanceled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->canceled;
}

bool CancellationToken::IsCanceled() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->canceled;
}

void CancellationToken::Register(std::function<void()> callback) const
{
    if (!m_state || !callback)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        // The flag is checked under the same lock Cancel uses, so a callback is either stored
        // before Cancel's swap and run there, or run here; it cannot be lost in between.
        if (!m_state->canceled) {
            m_state->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

namespace detail {

void StartDetached(std::function<void()> body)
{
    std::thread(std::move(body)).detach();
}

void Finish(TaskStateBase& state, TaskOutcome outcome, std::exception_ptr error)
{
    {
        std::lock_guard lock(state.mutex);
        state.outcome = outcome;
        state.error = std::move(error);
    }
    state.done.notify_all();
}

TaskOutcome WaitState(TaskStateBase& state)
{
    std::unique_lock lock(state.mutex);
    // A task waiting on itself would never finish, so its own thread gets Running back at once.
    if (state.outcome == TaskOutcome::Running && state.thread == std::this_thread::get_id())
        return TaskOutcome::Running;
    state.done.wait(lock, [&] { return state.outcome != TaskOutcome::Running; });
    return state.outcome;
}

}  // namespace detail

namespace {
// The group whose task the calling thread runs, if any.
thread_local const TaskGroup* t_currentGroup = nullptr;
}  // namespace

TaskGroup::~TaskGroup() { Wait(); }

bool TaskGroup::Run(std::function<void()> body)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_pending;
    }
    try {
        detail::StartDetached([this, body = std::move(body)]() mutable {
            t_currentGroup = this;
            try {
                body();
            } catch (...) {
            }
            { [[maybe_unused]] auto drop = std::move(body); }
            t_currentGroup = nullptr;
            std::lock_guard lock(m_mutex);
            --m_pending;
            // Notified under the lock: a waiter may destroy the group as soon as it sees zero.
            m_idle.notify_all();
        });
    } catch (...) {
        // No thread could be made, so the count taken above is undone; otherwise Wait would never
        // return.
        std::lock_guard lock(m_mutex);
        --m_pending;
        m_idle.notify_all();
        return false;
    }
    return true;
}

void TaskGroup::Wait()
{
    // A caller inside one of this group's tasks tolerates its own count: with m_pending at 3, Wait
    // returns once the other two tasks end.
    const size_t self = t_currentGroup == this ? 1 : 0;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_pending <= self; });
}

size_t TaskGroup::Pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

}  // namespace iqxlib
