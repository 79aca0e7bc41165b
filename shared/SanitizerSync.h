// Tells ThreadSanitizer of an ordering it cannot see for itself: one made inside a library built
// without it, or by the kernel through a call the sanitizer does not treat as synchronising. The
// thread that Publishes at an address happens before the thread that then TakesOver from it. Nothing
// in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
namespace sanitizer_sync {
inline void Publish(const void* at) { __tsan_release(const_cast<void*>(at)); }
inline void TakeOver(const void* at) { __tsan_acquire(const_cast<void*>(at)); }
}  // namespace sanitizer_sync
#else
namespace sanitizer_sync {
inline void Publish(const void*) {}
inline void TakeOver(const void*) {}
}  // namespace sanitizer_sync
#endif
