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
// A helper that passes its limit (E_OUTOFMEMORY), crashes or breaks its allow-list
// (WINCODEC_ERR_INTERNALERROR), runs past its time bound (kDecodeCpuSeconds of processor time for the
// page, half as long again in wall-clock time; HRESULT_FROM_WIN32(ERROR_TIMEOUT)) or answers anything but
// the messages it owes fails the read and nothing else, logged as what it was: it is killed before Read
// returns, as is one whose decode failed in any way. It keeps no descriptor of the caller's. Every wait on
// it ends at once when the page is canceled or docrelay is asked to stop.
//
// The helper is confined before its first page (DecoderSandbox.h) and started with an empty environment,
// /dev/null for its standard descriptors and only its control socket beside; it opens no file: each page
// comes to it as a descriptor. Its limits (data, processor time, no core, no file written) are set from
// here: the hard ones once, by its first page's bound, the soft ones for each page.
//
// A helper is reused, one page at a time, for the pages of one document only: once its page is over, it
// gives back what the page took and waits for the document's next page, unless it kept more than a
// little of it (read here, not told by it) or has decoded many pages. Starting one (its libraries loaded
// and linked) costs about what decoding a small page does, so one is started ahead for the next
// document, and one that was ended is replaced ahead of the next page; the document's end
// (EndDocumentHelpers) ends its helper. At most three wait, holding no page, until EndWaitingHelpers. A
// killed helper is reaped by a thread of its own as soon as its end is over (one that failed is reaped at
// once, to tell why).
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
inline constexpr uint32_t E_TIMEOUT = 0x800705B4;   // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
inline constexpr uint32_t WINCODEC_ERR_INTERNALERROR = 0x88982F48;

// Waits until every helper killed so far is reaped.
void ReapEndedHelpers();
// Ends the helpers waiting for a page, and reaps those ended: when a session goes, or the program.
void EndWaitingHelpers();
// Ends the helpers that wait for more pages of `document` (as IsolatedPageReader was told it): it is over.
void EndDocumentHelpers(uint64_t document);

// A helper started and waiting for its page, or taken for one; `bound` is that of the pages it has decoded
// (0: none yet), `document` theirs (0: none yet). `baseData` is its data size once it was ready, before
// any page, as the reader read it.
struct DecoderHelperProcess {
    pid_t pid = -1;
    int control = -1;
    uint64_t bound = 0;
    uint64_t document = 0;
    uint32_t pages = 0;
    uint64_t baseData = 0;
    // Its standard error, our non-blocking end of a pipe: what it writes there goes into docrelay's log, line by
    // line and within bounds (of its page, of the helper), with what was left out counted.
    int errors = -1;
    uint64_t errorBytes = 0;       // logged, of all its pages
    uint64_t pageErrorBytes = 0;   // logged, of its page
    uint64_t errorsLeftOut = 0;    // read and not logged, since that was last told
    std::string errorLine;         // the line it has not ended yet
};

class IsolatedPageReader {
public:
    // `document` is the page's: a helper decodes pages of one document only (0 stands for one too). `canceled` is asked
    // in every wait on the helper, the header's too.
    explicit IsolatedPageReader(const std::string& path, uint64_t allocationLimit = kMaxPageCharge, uint64_t document = 0,
                                std::function<bool()> canceled = {});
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
    // Kills the helper; `graceful` false reaps it here and tells (and logs) how it ended.
    uint32_t EndHelper(bool graceful);
    // Logs what the helper did wrong, ends it and answers `result`.
    uint32_t Fail(const char* what, uint32_t result);
    uint32_t WaitFailed(int wait);
    // A message that could not be read whole: a lie (`what`) when one was there (`waiting` bytes, as read
    // before it: 0 for the socket's end), or the helper's end.
    uint32_t Unreadable(const char* what, ssize_t waiting);
    // The helper's limits for this page, set from here.
    bool SetLimits();
    // Lets the helper go for another page: its page is over, `decoded` (its pixels mapped here) or not.
    void LetGo(bool decoded);

    std::string m_path;
    uint64_t m_limit;
    uint64_t m_document;
    std::function<bool()> m_canceled;
    DecoderHelperProcess m_helper;
    double m_cpuStart = 0;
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
    uint64_t m_baseData = 0;   // the helper's data as its page began, read here
    uint64_t m_peakKiB = 0;
};

}  // namespace ImageDecoder
