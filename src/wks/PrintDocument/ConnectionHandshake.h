// The handshake that opens every channel connection: the client and the print server exchange
// protocol version, program version text and capability flags in cmdNegotiate, agree on the flags
// both support and confirm the outcome with a status. Only when both sides report success is the
// connection's protocol client created.
//
// Each handshake runs as a task of its own (a silent peer blocks only its own thread); the client
// engine keeps one negotiation context per connection so that it can wait for, or cancel, it
// (ClientEngine.h). What is here is the task's body: the exchange, the cancellation check and the
// hand-over of the new protocol client.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/ChannelLibrary.h"

#pragma pack(push, 1)
// The body of cmdNegotiate, both ways.
struct NET_NEGOTIATE_INFO {
    uint32_t ProtocolVersion;
    char VersionText[32];  // 8-bit text, NUL-terminated inside the field when shorter
    uint32_t CapabilityFlags;
};
#pragma pack(pop)
static_assert(sizeof(NET_NEGOTIATE_INFO) == 40, "negotiation body size");

enum TaskWaitStatus : uint32_t {
    Task_Completed = 0,
    Task_NotComplete = 1,
    Task_Canceled = 2,
    Task_NotAssigned = 3,
    Task_ErrorStatus = 4,
};

// "netError_..." for the known statuses, "Unknown" for 3 and every other value.
const char* GetNetCommandStatusName(uint32_t status);
// "Task_Completed" ... "Task_ErrorStatus", "Unknown" otherwise.
const char* GetTaskWaitStatusName(uint32_t status);

namespace Handshake {

inline constexpr uint32_t kProtocolVersion = 0x00010500;
inline constexpr const char* kVersionText = "1.7.2";
inline constexpr uint32_t kClientFlags = 0x77;
inline constexpr uint32_t kHeaderSize = 9;
// Every log line of the handshake task begins with the name that the task's function has.
inline constexpr const char* kTaskName = "CClientEngine::StartInitConnection::<lambda_1>::operator (): ";

// The client's first write: header {cmdNegotiate, 0, 40} and its own negotiation body (49 bytes).
void BuildClientHello(uint8_t out[kHeaderSize + sizeof(NET_NEGOTIATE_INFO)]);

// The peer's 40 body bytes; false when fewer arrived.
bool DecodeNegotiateInfo(std::span<const uint8_t> body, NET_NEGOTIATE_INFO& out) noexcept;

// What the client makes of the peer's negotiation body: the status it answers with (0 or 5) and
// the negotiated flags.
struct Verdict {
    uint32_t status = 1;
    uint32_t flags = 0;
};
Verdict Evaluate(const NET_NEGOTIATE_INFO& peer);

// The peer's version text for a log line: at most the 32 bytes of the field, up to its first NUL,
// invalid UTF-8 replaced by U+FFFD.
std::string PeerVersionText(const NET_NEGOTIATE_INFO& peer);

// The exchange itself on connection c, up to the peer's answer. Returns the final status and
// sets *flags to the negotiated flags (0 unless the status is 0). Logs every outcome but the last
// line.
uint32_t Negotiate(const VantlerApi& api, const std::string& guid, VT_HANDLE c, uint32_t* flags);

}  // namespace Handshake
