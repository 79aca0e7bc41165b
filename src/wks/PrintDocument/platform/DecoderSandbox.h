// What confines the page decoder's helper before it reads any byte of a page, with what Linux gives an
// unprivileged process: no new privileges, user, mount, network and IPC namespaces of its own, a landlock
// domain with no file access (nor network or signals out, where the kernel knows them), and a seccomp
// allow-list of the calls a decode makes. A call outside the list ends the helper with SIGSYS.
#pragma once

#include <cstdint>

namespace ImageDecoder::DecodeHelper {

// The steps the kernel refused, as bits (each is logged by the reader once); the allow-list and no new
// privileges are never left out: without them the helper does not go on.
enum Refused : uint32_t {
    kNoNamespaces = 1u << 0,
    kNoLandlock = 1u << 1,
};

// Confines the calling process (single-threaded). False when the allow-list could not be installed.
bool Confine(uint32_t& refused);

}  // namespace ImageDecoder::DecodeHelper
