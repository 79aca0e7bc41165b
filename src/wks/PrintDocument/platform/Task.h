// Tasks, cancellation tokens and task groups, in the manner of the Windows task runtime, on threads
// of their own.
//
// Every task runs on a new thread, never on a shared pool: a task that blocks without bound (a
// handshake read from a silent peer, a clean-up waiting for one) must not hold back any other task.
// Work that only computes belongs on the CPU pool instead.
//
// - CancellationSource::Cancel marks its tokens cancelled once and runs the callbacks registered on
//   them, on the cancelling thread. Cancellation is cooperative: a task sees it only where it asks.
// - A task body ends cancelled by calling CancelCurrentTask() (or returning through that exception);
//   any other exception ends it in error. Its result is kept until the last Task copy goes.
// - A task's captures are destroyed on its thread before waiters are released, so whatever the body
//   held (an engine reference) is let go when Wait returns.
// - Waiting on a task or group from inside that very task does not wait: it reports NotComplete
//   (task) or skips the caller (group), so a destructor that runs on a task thread cannot hang on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace iqxlib {

class CancellationToken;

class CancellationSource {
public:
    CancellationSource();
    CancellationToken GetToken() const;
    // Marks the tokens cancelled and runs their callbacks; later calls do nothing.
    void Cancel();
    bool IsCanceled() const;

private:
    friend class CancellationToken;
    struct State {
        mutable std::mutex mutex;
        bool canceled = false;
        std::vector<std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;
    bool IsCanceled() const;
    // Runs `callback` at cancellation, or at once when already cancelled.
    void Register(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<CancellationSource::State> state) : m_state(std::move(state)) {}
    std::shared_ptr<CancellationSource::State> m_state;
};

// Thrown by CancelCurrentTask; the task runtime turns it into the Canceled outcome.
struct TaskCanceled {};
[[noreturn]] inline void CancelCurrentTask() { throw TaskCanceled{}; }

enum class TaskOutcome { Running, Completed, Canceled, Error };

namespace detail {

struct TaskStateBase {
    std::mutex mutex;
    std::condition_variable done;
    TaskOutcome outcome = TaskOutcome::Running;
    std::thread::id thread;
    std::exception_ptr error;
};

// Starts `body` on a detached thread; throws std::system_error when no thread can be made.
void StartDetached(std::function<void()> body);
void Finish(TaskStateBase& state, TaskOutcome outcome, std::exception_ptr error);
// Blocks until the task ended; NotComplete (Running) when called from the task itself.
TaskOutcome WaitState(TaskStateBase& state);

}  // namespace detail

template <class T>
class Task {
public:
    // No task: Wait reports nothing assigned.
    Task() = default;

    // Starts `body(token)` at once on a thread of its own. Throws std::system_error when the thread
    // cannot be made.
    template <class F>
    static Task Run(F body, CancellationToken token = {})
    {
        auto state = std::make_shared<State>();
        std::function<void()> run = [state, body = std::move(body), token]() mutable {
            {
                std::lock_guard lock(state->mutex);
                state->thread = std::this_thread::get_id();
            }
            TaskOutcome outcome = TaskOutcome::Completed;
            std::exception_ptr error;
            std::optional<T> value;
            try {
                value.emplace(body(token));
            } catch (const TaskCanceled&) {
                outcome = TaskOutcome::Canceled;
            } catch (...) {
                outcome = TaskOutcome::Error;
                error = std::current_exception();
            }
            // The captures go before anyone is told the task is over.
            { [[maybe_unused]] auto drop = std::move(body); }
            token = {};
            {
                std::lock_guard lock(state->mutex);
                state->value = std::move(value);
            }
            detail::Finish(*state, outcome, error);
        };
        detail::StartDetached(std::move(run));
        Task task;
        task.m_state = std::move(state);
        return task;
    }

    bool IsAssigned() const { return m_state != nullptr; }

    // Waits without limit. Running only when called from the task's own thread.
    TaskOutcome Wait() const { return m_state ? detail::WaitState(*m_state) : TaskOutcome::Running; }
    // The result of a completed task.
    std::optional<T> Get() const
    {
        if (!m_state)
            return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }
    std::exception_ptr Error() const
    {
        if (!m_state)
            return nullptr;
        std::lock_guard lock(m_state->mutex);
        return m_state->error;
    }

private:
    struct State : detail::TaskStateBase {
        std::optional<T> value;
    };
    std::shared_ptr<State> m_state;
};

// Tasks whose results nobody reads; the group's owner waits for all of them. Exceptions of a
// task are swallowed (tasks log their own).
class TaskGroup {
public:
    TaskGroup() = default;
    // Waits for every task.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `body` on a thread of its own; false (nothing started) when no thread can be made.
    bool Run(std::function<void()> body);
    // Waits until no task of the group runs, the caller's own task excepted; tasks started
    // meanwhile are waited for as well.
    void Wait();
    size_t Pending() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    size_t m_pending = 0;
};

}  // namespace iqxlib
