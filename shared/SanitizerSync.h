// Tells ThreadSanitizer of an ordering it cannot see for itself: one made inside a library built
// without it, or by the kernel through a call the sanitizer does not treat as synchronising. The
// thread that Publishes at an address happens before the thread that then TakesOver from it. Nothing
// in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
namespace sanitizer_sync {
inline void Publish(const void* at) { __tsan_release(const_cast<void*>(at)); }
inline void TakeOver(const void* at) { __tsan_acquire(const_cast<void*>(at)); }
inline void BeginUnseen() { __tsan_ignore_thread_begin(); }
inline void EndUnseen() { __tsan_ignore_thread_end(); }
}  // namespace sanitizer_sync
#else
namespace sanitizer_sync {
inline void Publish(const void*) {}
inline void TakeOver(const void*) {}
inline void BeginUnseen() {}
inline void EndUnseen() {}
}  // namespace sanitizer_sync
#endif

namespace sanitizer_sync {

// For as long as it lives, this thread's reads and writes are not judged (its orderings still
// are). Only for the handling of what a library made on its own threads and handed over under
// locks of its own, sharing the memory by counts kept inside the library (a D-Bus answer of
// QtDBus): the code keeps nothing from the scope but copies of its own, made in it, and touches no
// data that another thread of ours uses.
class Unseen {
 public:
  Unseen() { BeginUnseen(); }
  ~Unseen() { EndUnseen(); }
  Unseen(const Unseen&) = delete;
  Unseen& operator=(const Unseen&) = delete;
};

}  // namespace sanitizer_sync
