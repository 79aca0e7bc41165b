// Page decoding in a helper process: what decoding one page may take is bounded by the operating system,
// not by what the page's header says about itself.
//
// An IsolatedPageReader reads a page file as a PageImageReader does, with the same steps and results, but
// every step that touches the file runs in a helper process (the `docrelay-decoder` program beside the
// running one), taken by Open and let go by Read or the reader's destruction:
// - Open, FrameCount, PixelFormat and DecodeBytes are answered from the header, which the helper reads
//   under a data limit of the fixed allowance alone (Qt's readers allocate while they read a header: a
//   PNG's chunks before its image data are read whole);
// - Read refuses a page whose header tells no size or more than the reader's bound without letting the
//   helper decode; otherwise the helper decodes under a data limit of the page's charge (DecodeBytes) plus
//   the allowance, less the delivered pixels, which it writes straight into a sealed memory file of the
//   charge's size that the reader then maps (no copy of the page). Qt's allocation limit there is the
//   reader's bound.
// A helper that passes its limit (E_OUTOFMEMORY), crashes (WINCODEC_ERR_INTERNALERROR) or runs past its
// time bound (kDecodeCpuSeconds of processor time for the page, or kDecodeWallSeconds in all;
// HRESULT_FROM_WIN32(ERROR_TIMEOUT)) fails the read and nothing else: it is killed before Read returns,
// as is one whose decode failed in any way. It keeps no descriptor of the caller's.
//
// A helper is reused, one page at a time: once its page is over, it gives back what the page took and
// waits for the next page of the same bound, unless it kept more than a little of it, has decoded many
// pages or met a file of no page format. Starting one (its libraries loaded and linked) costs about what
// decoding a small page does. One that was ended is replaced ahead of the next page; at most two wait,
// holding no page, until EndWaitingHelpers. A killed helper is reaped by a thread of its own as soon as
// its end is over (one that failed is reaped at once, to tell why).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ImageDecoder.h"

namespace ImageDecoder {

// Memory a helper may take beside its page's charge: the decoder libraries' buffers that no header tells
// (a row band, Huffman tables, a file's metadata) and the process's own heap. What a decoder keeps of the
// image's size (a progressive JPEG's coefficients, a lossless WebP's picture) is in the charge.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory and its own records beside it.
inline constexpr uint64_t kDecodeAllowance = (uint64_t(48) << 20) + (uint64_t(1) << 30);
#else
inline constexpr uint64_t kDecodeAllowance = uint64_t(48) << 20;
#endif
inline constexpr uint32_t kDecodeCpuSeconds = 60;
inline constexpr uint32_t kDecodeWallSeconds = 600;
inline constexpr uint32_t E_TIMEOUT = 0x800705B4;   // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
inline constexpr uint32_t WINCODEC_ERR_INTERNALERROR = 0x88982F48;

// Waits until every helper killed so far is reaped.
void ReapEndedHelpers();
// Ends the helpers waiting for a page, and reaps those ended: when a session goes, or the program.
void EndWaitingHelpers();

class IsolatedPageReader {
public:
    explicit IsolatedPageReader(const std::string& path, uint64_t allocationLimit = kMaxPageCharge);
    ~IsolatedPageReader();
    IsolatedPageReader(const IsolatedPageReader&) = delete;
    IsolatedPageReader& operator=(const IsolatedPageReader&) = delete;

    // As PageImageReader's; Open also fails with WINCODEC_ERR_COMPONENTNOTFOUND when no helper can be
    // started, and with the helper's failure codes above.
    uint32_t Open();
    uint32_t FrameCount(uint32_t& count);
    uint32_t PixelFormat(uint32_t& bitsPerPixel, std::string& name);
    bool AnnouncedSize(uint32_t& width, uint32_t& height);
    uint64_t DecodeBytes();
    // `canceled` is asked before the helper decodes and then while it does; true ends the helper and the
    // read with E_ABORT. The frame's pixels are a read-only mapping that goes with `frame.owner`.
    uint32_t Read(Frame& frame, const std::function<bool()>& canceled);

    // The peak resident size of the helper during this page, once the page is over (KiB; 0 when it ended
    // on its own, as a helper that crashed does).
    uint64_t HelperPeakKiB() const noexcept { return m_peakKiB; }

private:
    // Kills the helper; `graceful` false reaps it here and tells how it ended.
    uint32_t EndHelper(bool graceful);
    // Lets the helper go for another page: its page is over, `decoded` (its pixels mapped here) or not.
    void LetGo(bool decoded);

    std::string m_path;
    uint64_t m_limit;
    pid_t m_pid = -1;
    int m_control = -1;   // our end of the helper's control socket
    int m_pixels = -1;    // the memory file the helper decodes into
    bool m_probed = false;
    uint32_t m_openResult = 0;
    uint32_t m_frames = 0;
    uint32_t m_bitsPerPixel = 0;
    std::string m_formatName;
    bool m_sized = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint64_t m_decodeBytes = 0;
    uint64_t m_baseData = 0;
    uint64_t m_peakKiB = 0;
};

}  // namespace ImageDecoder
