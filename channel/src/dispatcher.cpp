#include "dispatcher.h"

#include <algorithm>

namespace vt {

namespace {
thread_local const void* t_pool = nullptr;  // the pool this thread works for
}

struct Dispatcher::State {
  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::uint64_t, std::deque<Task>> queues;  // pending tasks per key
  std::deque<std::uint64_t> ready;                    // keys with tasks and none running
};

Dispatcher::Dispatcher(unsigned threads) : state_(std::make_shared<State>()) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(&Dispatcher::Work, state_);
}

Dispatcher::~Dispatcher() { Stop(); }

void Dispatcher::Post(std::uint64_t key, Task task) {
  std::lock_guard lock(state_->m);
  if (state_->stopping) return;
  auto [it, fresh] = state_->queues.try_emplace(key);
  it->second.push_back(std::move(task));
  // A key already present is either queued in ready or running; it is re-queued after its task.
  if (fresh) {
    state_->ready.push_back(key);
    state_->cv.notify_one();
  }
}

bool Dispatcher::OnPoolThread() const { return t_pool == state_.get(); }

void Dispatcher::Stop() {
  {
    std::lock_guard lock(state_->m);
    state_->stopping = true;
    state_->ready.clear();
    for (auto& [key, q] : state_->queues) q.clear();
    state_->cv.notify_all();
  }
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  threads_.clear();
}

void Dispatcher::Work(std::shared_ptr<State> state) {
  t_pool = state.get();
  std::unique_lock lock(state->m);
  for (;;) {
    state->cv.wait(lock, [&] { return state->stopping || !state->ready.empty(); });
    if (state->stopping) return;
    std::uint64_t key = state->ready.front();
    state->ready.pop_front();
    auto it = state->queues.find(key);
    if (it == state->queues.end() || it->second.empty()) continue;
    Task task = std::move(it->second.front());
    it->second.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release what it captured outside the lock
    lock.lock();
    it = state->queues.find(key);
    if (it == state->queues.end()) continue;
    if (it->second.empty()) {
      state->queues.erase(it);
    } else if (!state->stopping) {
      state->ready.push_back(key);
      state->cv.notify_one();
    }
  }
}

}  // namespace vt
