#include "Task.h"

#include "IqxException.h"
#include "QxLogger.h"

namespace iqxlib {

struct CancellationToken::State {
    std::mutex mutex;
    bool canceled = false;
    std::vector<std::function<void()>> callbacks;
};

bool CancellationToken::IsCanceled() const noexcept {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->canceled;
}

void CancellationToken::Register(std::function<void()> callback) const {
    if (!m_state) return;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->canceled) {
            m_state->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

CancellationSource::CancellationSource() : m_state(std::make_shared<CancellationToken::State>()) {}

bool CancellationSource::Cancel() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->canceled) return false;
        m_state->canceled = true;
        callbacks.swap(m_state->callbacks);
    }
    for (auto& callback : callbacks) callback();
    return true;
}

bool CancellationSource::IsCanceled() const noexcept { return CancellationToken(m_state).IsCanceled(); }

namespace {
// The group state whose task the calling thread runs, if any.
thread_local const void* t_currentGroup = nullptr;
}  // namespace

TaskGroup::TaskGroup(std::string name) : m_name(std::move(name)) {}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Run(std::function<void()> function) {
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->running;
    }
    try {
        std::thread([state = m_state, name = m_name, function = std::move(function)]() mutable {
            t_currentGroup = state.get();
            try {
                function();
            } catch (...) {
                try {
                    const std::string method = "TaskGroup[" + name + "]";
                    LogCaughtException(method.c_str(), __LINE__, __LINE__);
                } catch (...) {
                }
            }
            function = nullptr;   // what it holds goes before Wait returns
            t_currentGroup = nullptr;
            std::lock_guard lock(state->mutex);
            --state->running;
            state->cv.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(m_state->mutex);
        if (--m_state->running == 0) m_state->cv.notify_all();
        throw;
    }
}

void TaskGroup::Wait() {
    const size_t self = t_currentGroup == m_state.get() ? 1 : 0;
    std::unique_lock lock(m_state->mutex);
    m_state->cv.wait(lock, [&] { return m_state->running <= self; });
}

size_t TaskGroup::Pending() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

}  // namespace iqxlib
