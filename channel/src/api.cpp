// The exported C functions: each finds the current instance and hands the call to it. Calls
// before VtInit or after VtCleanUp fail cleanly (ENOTCONN, or EBADF for handle calls).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <sys/un.h>

#include "instance.h"

namespace {

std::mutex g_mutex;                       // guards g_instance
std::shared_ptr<vt::Instance> g_instance;  // the initialised library, if any
std::mutex g_initMutex;                   // one VtInit at a time

std::shared_ptr<vt::Instance> Current() {
  std::lock_guard lock(g_mutex);
  return g_instance;
}

// Runs f on the current instance; without one, fails with noInstanceErr.
template <typename R, typename F>
R WithInstance(int noInstanceErr, R failed, F&& f) {
  auto inst = Current();
  if (!inst) {
    errno = noInstanceErr;
    return failed;
  }
  return f(*inst);
}

std::uint64_t Id(VT_HANDLE h) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)); }
VT_HANDLE ToHandle(std::uint64_t id) { return reinterpret_cast<VT_HANDLE>(static_cast<std::uintptr_t>(id)); }

}  // namespace

extern "C" {

uint32_t VtInit(void) {
  std::lock_guard initLock(g_initMutex);
  if (Current()) return 0;
  const char* path = std::getenv(vantler_loopback::kControlEnv);
  if (!path || !*path) {
    errno = ENOENT;
    return ENOENT;
  }
  if (std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    errno = ENAMETOOLONG;
    return ENAMETOOLONG;
  }
  auto inst = std::make_shared<vt::Instance>(path);
  if (int err = inst->Start()) {
    inst->Shutdown();
    errno = err;
    return static_cast<uint32_t>(err);
  }
  std::lock_guard lock(g_mutex);
  g_instance = std::move(inst);
  errno = 0;
  return 0;
}

void VtCleanUp(void) {
  std::shared_ptr<vt::Instance> inst;
  {
    std::lock_guard lock(g_mutex);
    inst = std::move(g_instance);
    g_instance.reset();
  }
  if (inst) inst->Shutdown();
}

VT_BOOL VtRegisterEventNotification(uint32_t ev, VT_SESSION_CB cb, void* ctx) {
  return WithInstance(ENOTCONN, VT_BOOL(0), [&](vt::Instance& i) { return i.RegisterEventNotification(ev, cb, ctx); });
}

VT_BOOL VtStartNotification(void) {
  return WithInstance(ENOTCONN, VT_BOOL(0), [&](vt::Instance& i) { return i.StartNotification(); });
}

VT_BOOL VtResolveAddressW(uint32_t kind, const char16_t* sessionGuid, uint32_t port, void** param) {
  return WithInstance(ENOTCONN, VT_BOOL(0),
                      [&](vt::Instance& i) { return i.ResolveAddress(kind, sessionGuid, port, param); });
}

VT_HANDLE VtListenFromW(void* param) {
  auto* p = static_cast<vt::ProtocolParameter*>(param);
  if (!p || p->magic != vt::ProtocolParameter::kMagic) {
    errno = EINVAL;
    return nullptr;
  }
  return WithInstance(ENOTCONN, VT_HANDLE(nullptr), [&](vt::Instance& i) { return ToHandle(i.Listen(*p)); });
}

void VtFreeProtocolParameter(void* param) {
  auto* p = static_cast<vt::ProtocolParameter*>(param);
  if (!p || p->magic != vt::ProtocolParameter::kMagic) return;
  p->magic = 0;
  delete p;
}

VT_BOOL VtRegisterConnectionEventsCallback(VT_HANDLE h, uint32_t mask, VT_CONN_CB cb, void* ctx) {
  return WithInstance(EBADF, VT_BOOL(0),
                      [&](vt::Instance& i) { return i.RegisterConnectionEvents(Id(h), mask, cb, ctx); });
}

VT_HANDLE VtGetConnectionHandle(VT_HANDLE listen) {
  return WithInstance(EBADF, VT_HANDLE(nullptr),
                      [&](vt::Instance& i) { return ToHandle(i.GetConnectionHandle(Id(listen))); });
}

VT_BOOL VtReadData(VT_HANDLE h, void* buf, uint32_t* inoutCount, uint32_t waitMs) {
  return WithInstance(EBADF, VT_BOOL(0), [&](vt::Instance& i) { return i.Read(Id(h), buf, inoutCount, waitMs); });
}

VT_BOOL VtWriteData(VT_HANDLE h, const void* buf, uint32_t* inoutCount, uint32_t waitMs) {
  return WithInstance(EBADF, VT_BOOL(0), [&](vt::Instance& i) { return i.Write(Id(h), buf, inoutCount, waitMs); });
}

void VtFlushData(VT_HANDLE h) {
  // Writes are synchronous; only an unknown handle is worth telling about.
  auto inst = Current();
  errno = inst && inst->IsHandleValid(Id(h)) ? 0 : EBADF;
}

void VtCloseConnection(VT_HANDLE h) {
  if (auto inst = Current()) inst->Close(Id(h));
}

#define VANTLER_DEFINE_UNUSED(name) \
  VT_BOOL name(void) {              \
    errno = ENOSYS;                 \
    return 0;                       \
  }
VANTLER_UNUSED_FUNCTIONS(VANTLER_DEFINE_UNUSED)
#undef VANTLER_DEFINE_UNUSED

}  // extern "C"
