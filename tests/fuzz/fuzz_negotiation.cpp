// The peer's side of the handshake as the client reads it: header, negotiation body, answer.
#include <cstdint>
#include <string>

#include "ConnectionHandshake.h"
#include "fuzz_logger.h"
#include "memory_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallFuzzLogger();
    memory_channel::Reset(data, size);
    uint32_t flags = 0;
    const uint32_t status =
        Handshake::Negotiate(*memory_channel::Table(), "01234567-89ab-cdef-0123-456789abcdef", reinterpret_cast<VT_HANDLE>(1), &flags);
    if (status != 0 && flags != 0)
        __builtin_trap();   // flags are negotiated only on success
    if ((flags & ~Handshake::kClientFlags) != 0)
        __builtin_trap();
    NET_NEGOTIATE_INFO info{};
    if (Handshake::DecodeNegotiateInfo(std::span<const uint8_t>(data, size), info))
        (void)Handshake::PeerVersionText(info).size();
    return 0;
}
