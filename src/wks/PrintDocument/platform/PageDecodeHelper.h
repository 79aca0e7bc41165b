// The page decoder's helper side (the `docrelay-decoder` program, IsolatedPageReader's other end) and the
// messages the two exchange over the helper's control socket.
//
// The helper is started with its control socket on descriptor 3 and nothing else of the reader's, ahead of
// the page it is to decode: it loads its libraries and image plugins, confines itself (DecoderSandbox.h)
// and answers a ReadyReply. The reader then sets its limits from outside. For each page the reader sends
// a StartRequest with the page file open read-only beside it; the helper reads the header, answers a
// HeaderReply, and waits. The reader then either lets the page go without a decode (a DecodeRequest of 0
// bytes), or sizes the memory file, seals its size, raises the helper's soft data limit for the decode and
// sends a DecodeRequest with the memory file beside it; the helper maps the file as its page memory,
// decodes the first frame there, unmaps it, closes it and answers a FrameReply telling where in the file
// the pixels lie. The reader seals the file against writing before it reads a pixel. The helper then
// waits for a TakenRequest, so that the reader reads its peak, gives back what the page took and answers
// a CleanReply. Whether it decodes another page is the reader's to say: it sends the next StartRequest, or
// ends it. Any other message, or none, ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ImageDecoder.h"

namespace ImageDecoder::DecodeHelper {

inline constexpr int kControlFd = 3;

struct ReadyReply {
    uint32_t refused = 0;        // DecodeHelper::Refused
};

struct StartRequest {
    uint64_t bound = 0;          // the reader's bound
};

struct HeaderReply {
    uint32_t openResult = 0;
    uint32_t frames = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t sized = 0;          // the header tells the size
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t decodeBytes = 0;
    char formatName[48] = {};
};

struct DecodeRequest {
    uint64_t pixelBytes = 0;     // size of the memory file; 0: no decode, the page is over
};

struct TakenRequest {
    uint32_t taken = 1;
};

struct CleanReply {
    uint32_t cleaned = 1;
};

// How far a helper's data may stay above what it held before its first page and still take another (the
// reader reads it); and how many pages one helper decodes at most, all of one document. A decoder library that keeps something per page (a cache, a
// leak) costs no more than this. The helper's hard data limit has room for it, so that a page of the full
// bound still fits in a helper reused.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory, and its records of it, for many pages.
inline constexpr uint64_t kReuseSlack = uint64_t(512) << 20;
#else
inline constexpr uint64_t kReuseSlack = uint64_t(8) << 20;
#endif
inline constexpr uint32_t kPagesPerHelper = 200;

struct FrameReply {
    uint32_t result = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t stride = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colours = 0;
    uint64_t offset = 0;         // of the first row in the memory file
    uint32_t palette[256] = {};
};

// Qt's own bound on any one image the readers make: the page's bound.
void BoundQtAllocations(uint64_t pageBound);

// The header as HeaderReply tells it.
HeaderReply ReadHeader(PageImageReader& reader);

// Size of the memory file a page of `decodeBytes` is decoded into: its charge, each piece the decoder
// takes rounded up to whole pages.
uint64_t PixelFileBytes(uint64_t decodeBytes) noexcept;

// The memory file `fd` of `bytes`, mapped as the process's page memory while it lives.
class PixelWindow {
public:
    PixelWindow(int fd, size_t bytes) noexcept;
    ~PixelWindow();
    PixelWindow(const PixelWindow&) = delete;
    PixelWindow& operator=(const PixelWindow&) = delete;
    bool Mapped() const noexcept { return m_base != nullptr; }
    uint8_t* Base() const noexcept { return m_base; }

private:
    uint8_t* m_base = nullptr;
    size_t m_bytes = 0;
};

// Decodes `reader`'s first frame into `window` (mapped) as the helper does; the pixels stay in the window
// while `frame` lives, and `frame` must go before the window.
FrameReply DecodeInto(PageImageReader& reader, const PixelWindow& window, Frame& frame);

// Whether a reply describes a bitmap that lies whole within a memory file of `pixelBytes`.
bool Sound(const FrameReply& reply, uint64_t pixelBytes) noexcept;

// Bytes of the pixels a header's size delivers at `bitsPerPixel` (32 when it tells none).
uint64_t DeliveredBytes(uint32_t bitsPerPixel, uint32_t width, uint32_t height) noexcept;

// A message of exactly `Message`'s size on `fd`, with up to `most` descriptors beside it (`fds`, the rest
// left -1; any beyond are closed): false when another size comes, or none.
bool ReceiveBytes(int fd, void* m, size_t size, int* fds, int most);
template <class Message>
bool ReceiveExactly(int fd, Message& m, int* fds = nullptr, int most = 0)
{
    return ReceiveBytes(fd, &m, sizeof m, fds, most);
}

// How far a helper's data may grow while it decodes a page charged `decodeBytes`, `delivered` of them the
// pixels it writes into the memory file: the rest of the charge, and the allowance.
uint64_t DecodeDataBytes(uint64_t decodeBytes, uint64_t delivered) noexcept;

// A figure of /proc/<process>/status in KiB ("VmHWM", "VmData"; `process` a PID or "self"), 0 when unread.
uint64_t StatusKiB(const std::string& process, const char* field);

// The helper program: `docrelay-decoder`, its page asked on its control socket.
int Main(int argc, char** argv);

}  // namespace ImageDecoder::DecodeHelper
