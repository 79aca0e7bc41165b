// Tasks of the print client that may block without bound (handshakes, clean-ups): each runs on a
// thread of its own, as the Windows task runtime's tasks would on its pool. CPU work (page decoding)
// goes to oneTBB instead.
//
// - CancellationSource/CancellationToken: cooperative cancellation. Cancel sets the flag once and runs
//   the callbacks registered on the token (on the cancelling thread); a callback registered after the
//   cancel runs at once.
// - Task<T>: one function run on a new thread. It returns a value, or nothing to end as cancelled; an
//   exception ends it in error. Wait blocks until it has ended, for as long as that takes.
// - TaskGroup: functions run on threads of their own; Wait blocks until every function run so far (and
//   every one that a running function adds meanwhile) has returned. Exceptions are logged and dropped.
// - A wait from inside the task itself does not wait: Task::Wait reports NotComplete and TaskGroup::Wait
//   leaves the caller's own task out, so a destructor that runs on a task thread cannot hang on itself.
//
// Task and TaskGroup throw std::system_error when no thread can be started.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace iqxlib {

class CancellationToken {
public:
    CancellationToken() = default;
    bool IsCanceled() const noexcept;
    // Runs callback when the source is cancelled (at once when it already is).
    void Register(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    // True for the call that cancelled, false when it was cancelled already.
    bool Cancel();
    bool IsCanceled() const noexcept;
    CancellationToken Token() const { return CancellationToken(m_state); }

private:
    std::shared_ptr<CancellationToken::State> m_state;
};

enum class TaskEnd { Completed, Canceled, Failed, NotComplete };

template <class T>
class Task {
public:
    Task() = default;

    static Task Run(std::function<std::optional<T>()> function) {
        Task task;
        task.m_state = std::make_shared<State>();
        std::thread([state = task.m_state, function = std::move(function)]() mutable {
            {
                std::lock_guard lock(state->mutex);
                state->thread = std::this_thread::get_id();
            }
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value = function();
            } catch (...) {
                error = std::current_exception();
            }
            function = nullptr;   // what it holds goes before Wait returns
            std::lock_guard lock(state->mutex);
            state->value = std::move(value);
            state->error = error;
            state->done = true;
            state->cv.notify_all();
        }).detach();
        return task;
    }

    bool Valid() const noexcept { return m_state != nullptr; }
    // Waits for the end; the value is handed out when the task completed. NotComplete, at once, when
    // called from the task's own thread.
    TaskEnd Wait(T* value = nullptr) const {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->done && m_state->thread == std::this_thread::get_id()) return TaskEnd::NotComplete;
        m_state->cv.wait(lock, [&] { return m_state->done; });
        if (m_state->error) return TaskEnd::Failed;
        if (!m_state->value) return TaskEnd::Canceled;
        if (value) *value = *m_state->value;
        return TaskEnd::Completed;
    }
    bool IsDone() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::thread::id thread;
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> m_state;
};

class TaskGroup {
public:
    // name is shown in the log lines of failed tasks.
    explicit TaskGroup(std::string name);
    // Waits for every task.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void Run(std::function<void()> function);
    // Waits until no task of the group runs, the caller's own task excepted.
    void Wait();
    size_t Pending() const;
    const std::string& Name() const noexcept { return m_name; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        size_t running = 0;
    };
    std::string m_name;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace iqxlib
