/* C interface of the Vantler channel library, as the print client binds to it.
 *
 * The same header serves our loopback build of the library (libvantlerapi.so) and the client's
 * loader. Wide texts are UTF-16 (char16_t): wchar_t is 4 bytes on Linux and would break the
 * record layout. The last system error of a failed call is errno, always set before returning.
 */
#ifndef VANTLERAPI_H
#define VANTLERAPI_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VTAPI __attribute__((visibility("default")))

typedef void* VT_HANDLE; /* opaque, non-zero; 0 = none */
typedef int32_t VT_BOOL; /* non-zero = success */

#define VT_INFINITE 0xFFFFFFFFu

/* Session events of VtRegisterEventNotification. */
#define VT_USER_CONNECT 0x41u
#define VT_USER_DISCONNECT 0x82u

/* Connection events (bit values, combined in the event set of VtRegisterConnectionEventsCallback). */
#define VT_EVENT_CONNECTED 1u
#define VT_EVENT_BROKENCONNECTION 4u
#define VT_EVENT_INVALIDADRESS 8u
#define VT_EVENT_INVALIDPORT 16u
#define VT_EVENT_CONNECTIONFAILED 32u

/* Address kind of VtResolveAddressW: a session GUID. */
#define VT_ADDRESS_SESSION 1u

/* Session types in VT_SESSION_INFO.Type. */
#define VT_SESSION_TYPE_USER 0u
#define VT_SESSION_TYPE_SERVICE 1u

#define VT_USERNAME_UNITS 257
#define VT_DOMAIN_UNITS 17

#pragma pack(push, 1)
/* One remote-desktop session as the session callbacks see it (580 bytes; explicit pads keep the
 * offsets the vendor's library uses). */
typedef struct VT_SESSION_INFO {
  uint32_t Type;
  uint32_t _r0;
  uint8_t SessionGuid[16]; /* first three fields little-endian, then eight bytes in order */
  char16_t UserName[VT_USERNAME_UNITS];
  char16_t Domain[VT_DOMAIN_UNITS];
  uint32_t SessionId;
  uint32_t _r1;
} VT_SESSION_INFO;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(VT_SESSION_INFO) == 580, "session record size");
static_assert(offsetof(VT_SESSION_INFO, Type) == 0, "Type offset");
static_assert(offsetof(VT_SESSION_INFO, SessionGuid) == 8, "SessionGuid offset");
static_assert(offsetof(VT_SESSION_INFO, UserName) == 24, "UserName offset");
static_assert(offsetof(VT_SESSION_INFO, Domain) == 538, "Domain offset");
static_assert(offsetof(VT_SESSION_INFO, SessionId) == 572, "SessionId offset");
#else
_Static_assert(sizeof(VT_SESSION_INFO) == 580, "session record size");
_Static_assert(offsetof(VT_SESSION_INFO, SessionId) == 572, "SessionId offset");
#endif

/* Callbacks run on the library's own threads, never inside an API call. */
typedef void (*VT_SESSION_CB)(void* ctx, const VT_SESSION_INFO* session);
typedef void (*VT_CONN_CB)(VT_HANDLE h, uint32_t event, void* ctx);

/* 0 = success, else an error code (also in errno). */
VTAPI uint32_t VtInit(void);
/* ev is VT_USER_CONNECT or VT_USER_DISCONNECT; one callback per event, a later call replaces it. */
VTAPI VT_BOOL VtRegisterEventNotification(uint32_t ev, VT_SESSION_CB cb, void* ctx);
/* Delivers VT_USER_CONNECT for every session already open, then live session events. */
VTAPI VT_BOOL VtStartNotification(void);
/* kind VT_ADDRESS_SESSION, GUID text with or without braces, any case. *param is freed with
 * VtFreeProtocolParameter. */
VTAPI VT_BOOL VtResolveAddressW(uint32_t kind, const char16_t* sessionGuid, uint32_t port, void** param);
/* Listening handle, or 0: EOPNOTSUPP for a service session, EADDRINUSE while the session's port
 * is already listened on, ENOENT for a session that is not open. */
VTAPI VT_HANDLE VtListenFromW(void* param);
VTAPI void VtFreeProtocolParameter(void* param);
/* Only events in mask reach cb. Events raised before the first registration are held for it. */
VTAPI VT_BOOL VtRegisterConnectionEventsCallback(VT_HANDLE h, uint32_t mask, VT_CONN_CB cb, void* ctx);
/* Next accepted connection of a listening handle, or 0 with EAGAIN. */
VTAPI VT_HANDLE VtGetConnectionHandle(VT_HANDLE listen);
/* Waits for all *inoutCount bytes (waitMs, VT_INFINITE = no limit). At the end of the stream after
 * k > 0 bytes: success with *inoutCount = k; with none: failure, ECONNRESET. ETIMEDOUT on expiry,
 * ECONNABORTED when the handle is closed locally or the library is cleaned up meanwhile. */
VTAPI VT_BOOL VtReadData(VT_HANDLE h, void* buf, uint32_t* inoutCount, uint32_t waitMs);
/* Sends all bytes or fails (EPIPE, ECONNRESET, ETIMEDOUT) with *inoutCount = bytes sent.
 * waitMs 0 and VT_INFINITE both mean no time limit. */
VTAPI VT_BOOL VtWriteData(VT_HANDLE h, const void* buf, uint32_t* inoutCount, uint32_t waitMs);
/* Writes are synchronous: nothing to flush. */
VTAPI void VtFlushData(VT_HANDLE h);
/* Closing a closed handle does nothing. A listening handle takes its untaken connections with it. */
VTAPI void VtCloseConnection(VT_HANDLE h);
/* Idempotent, safe on a callback thread; releases blocked calls. Later calls fail cleanly. */
VTAPI void VtCleanUp(void);

/* Resolved by the client but never called: each fails with errno ENOSYS and returns 0. */
#define VANTLER_UNUSED_FUNCTIONS(X)                                                                 \
  X(VtRegisterSessionNotification) X(VtConnectTo) X(VtConnectToEx) X(VtGetSessionInfoW)             \
  X(VtReadReceivedData) X(VtGetConnectionState) X(VtGetTcpConnectionInfo) X(VtSslEnable)            \
  X(VtSslGetPeerCertificateCN) X(VtSslGetVersion) X(VtSslDisable) X(VtSslCheckCertificate)          \
  X(VtSslCheckPrivateKey) X(VtSslCheckRevocationList) X(VtGetSessionToken)                          \
  X(VtListenForTransitConnection) X(VtListenForTransitConnectionEx) X(VtForwardPortUPnP)            \
  X(VtRemoveForwardedPortUPnP) X(VtSetBandwidthLimit) X(VtEnumerateSessions)                        \
  X(VtSetBandwidthLimitPerSession) X(VtListenFromAddrW) X(VtStartSessionEnum) X(VtGetNextSession)   \
  X(VtCloseEnumSession) X(VtIsFirstConnectInSession)

/* The functions the client calls. */
#define VANTLER_CALLED_FUNCTIONS(X)                                                                 \
  X(VtInit) X(VtRegisterEventNotification) X(VtStartNotification) X(VtResolveAddressW)              \
  X(VtListenFromW) X(VtFreeProtocolParameter) X(VtRegisterConnectionEventsCallback)                 \
  X(VtGetConnectionHandle) X(VtReadData) X(VtWriteData) X(VtFlushData) X(VtCloseConnection)         \
  X(VtCleanUp)

/* All 40 names, in the order the client resolves them. */
#define VANTLER_ALL_FUNCTIONS(X) VANTLER_CALLED_FUNCTIONS(X) VANTLER_UNUSED_FUNCTIONS(X)

#define VANTLER_DECLARE_UNUSED(name) VTAPI VT_BOOL name(void);
VANTLER_UNUSED_FUNCTIONS(VANTLER_DECLARE_UNUSED)
#undef VANTLER_DECLARE_UNUSED

#ifdef __cplusplus
}
#endif

#endif /* VANTLERAPI_H */
