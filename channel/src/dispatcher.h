// Runs the library's callbacks on a small pool of its own threads. Tasks of one key run one at a
// time and in the order they were posted; tasks of different keys may run at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt {

class Dispatcher {
 public:
  using Task = std::function<void()>;

  explicit Dispatcher(unsigned threads);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Dropped once Stop has begun.
  void Post(std::uint64_t key, Task task);

  // Drops what is queued and waits for the running tasks, except on the calling thread when it
  // is one of the pool's own (that thread is detached and ends after its task returns).
  void Stop();

  bool OnPoolThread() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace vt
