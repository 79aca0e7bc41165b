#include "platform/PageDecodeHelper.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <unistd.h>

#include <dlfcn.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QLibraryInfo>
#include <QStringList>
#include <QtPlugin>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <string>

#include "build_settings.h"
#include "platform/DecoderSandbox.h"
#include "platform/PageDecodeProcess.h"
#include "platform/PageFile.h"
#include "platform/PageMemory.h"

namespace ImageDecoder::DecodeHelper {

namespace {

bool SendAll(const void* data, size_t bytes)
{
    ssize_t n;
    do
        n = ::send(kControlFd, data, bytes, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(bytes);
}

// Blocks until the reader closes its end (or sends anything).
void AwaitEnd()
{
    char c;
    while (::recv(kControlFd, &c, 1, 0) < 0 && errno == EINTR) {
    }
}

// The Qt image plugins of the page formats Qt does not read itself, loaded before the helper is confined
// (it can open no file after): the readers see only these, never every plugin there is. False when one
// cannot be loaded.
bool LoadPlugins()
{
    bool all = true;
    for (const char* plugin : {"jpeg", "gif", "tiff", "ico", "webp"}) {
        const QString file = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats/libq" + plugin + ".so";
        void* library = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        void* instance = library ? ::dlsym(library, "qt_plugin_instance") : nullptr;
        void* metaData = library ? ::dlsym(library, "qt_plugin_query_metadata_v2") : nullptr;
        if (instance == nullptr || metaData == nullptr) {
            all = false;
            continue;
        }
        qRegisterStaticPluginFunction(QStaticPlugin(reinterpret_cast<QtPluginInstanceFunction>(instance),
                                                    reinterpret_cast<QtPluginMetaDataFunction>(metaData)));
    }
    QCoreApplication::setLibraryPaths(QStringList());
    return all;
}

// What a helper of a test build is told to do once its decode is asked (DOCRELAY_DECODER_FAULT, which the
// reader hands to one helper a run): what a decoder taken over by its page would try, or lies about its
// page. Empty in a release build.
std::string TestFault()
{
    if constexpr (!build_settings::kRelease) {
        const char* fault = std::getenv("DOCRELAY_DECODER_FAULT");
        return fault != nullptr ? fault : "";
    }
    return "";
}

// Whether a helper of a test build is to skip its confinement (DOCRELAY_DECODER_UNCONFINED=1, which the reader
// hands on from a benchmark that measures the confinement's cost). Never in a release build.
bool Unconfined()
{
    if constexpr (!build_settings::kRelease) {
        const char* unconfined = std::getenv("DOCRELAY_DECODER_UNCONFINED");
        return unconfined != nullptr && std::strcmp(unconfined, "1") == 0;
    }
    return false;
}

// Whatever a fault tries that the helper is denied answers this as the page's result, so that a test tells
// "tried and refused" from "done".
constexpr uint32_t kFaultRefused = 0xA0DE0001;
constexpr uint32_t kFaultDone = 0xA0DE0002;

// A flood of the helper's standard error: a line of docrelay's log forged after a line break and a
// terminal's line erase, then a megabyte, whatever of it the pipe takes.
void Flood(const std::string& forged)
{
    const std::string line = "\n\x1b[2K\r" + forged + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
    std::string block(4096, 'x');
    for (size_t i = 99; i < block.size(); i += 100)
        block[i] = '\n';
    for (int i = 0; i < 256; ++i)
        [[maybe_unused]] const ssize_t m = ::write(2, block.data(), block.size());
}

// What the build's sanitizer reports, as a decoder's fault would make it: a read past a heap block, a mutex
// unlocked that was not locked, an integer overflow. Nothing in a build without one.
void MeetSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    volatile size_t past = 8;
    char* block = new char[8]();
    [[maybe_unused]] volatile char c = block[past];
    delete[] block;
#elif defined(__SANITIZE_THREAD__)
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    ::pthread_mutex_unlock(&lock);
#elif defined(DOCRELAY_UNDEFINED_SANITIZER)
    volatile int most = INT_MAX;
    [[maybe_unused]] volatile int over = most + 1;
#endif
}

// The faults met before the decode: true when the page's decode is to go on.
bool MeetFault(const std::string& fault, FrameReply& reply)
{
    const auto done = [&](bool succeeded) {
        reply.result = succeeded ? kFaultDone : kFaultRefused;
        return false;
    };
    const std::string kind = fault.substr(0, fault.find(':'));
    const std::string arg = fault.find(':') == std::string::npos ? "" : fault.substr(fault.find(':') + 1);
    if (kind == "crash") {
        ::signal(SIGSEGV, SIG_DFL);   // as a decoder's crash ends the process, whatever handles it
        ::raise(SIGSEGV);
    }
    if (kind == "kill")
        ::raise(SIGKILL);   // as the kernel ends a helper, or another process does
    if (kind == "spin") {
        volatile uint64_t spins = 0;
        for (;;)
            spins = spins + 1;
    }
    if (kind == "silent") {
        for (;;)
            ::poll(nullptr, 0, -1);
    }
    if (kind == "open")
        return done(::open(arg.c_str(), O_RDONLY | O_CLOEXEC) >= 0);
    if (kind == "create")
        return done(::open(arg.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0);
    if (kind == "stderr") {
        const ssize_t n = ::write(2, arg.data(), arg.size());
        return done(n == ssize_t(arg.size()));
    }
    if (kind == "connect") {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        return done(s >= 0);
    }
    if (kind == "signal")
        return done(::kill(::getppid(), SIGTERM) == 0);
    if (kind == "ptrace")
        return done(::ptrace(PTRACE_ATTACH, ::getppid(), nullptr, nullptr) == 0);
    if (kind == "seal")
        return done(false);   // below, once the memory file is there
    if (kind == "flood")
        Flood(arg);   // and the page is decoded
    if (kind == "sanitizer-report")
        MeetSanitizer();   // and the page is decoded, when the sanitizer lets the helper go on
    if (kind == "fork") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::sleep(3600);
            ::_exit(0);
        }
        return done(child > 0);
    }
    return true;
}

}  // namespace

uint64_t StatusKiB(const std::string& process, const char* field)
{
    const std::string key = std::string(field) + ":";
    std::ifstream in("/proc/" + process + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

uint64_t DeliveredBytes(uint32_t bitsPerPixel, uint32_t width, uint32_t height) noexcept
{
    return Stride(bitsPerPixel != 0 ? bitsPerPixel : 32, width) * height;
}

uint64_t DecodeDataBytes(uint64_t decodeBytes, uint64_t delivered) noexcept
{
    return kDecodeAllowance + (decodeBytes - std::min(decodeBytes, delivered));
}

void BoundQtAllocations(uint64_t pageBound)
{
    QImageReader::setAllocationLimit(int(std::max<uint64_t>(1, (pageBound + (1u << 20) - 1) >> 20)));
}

uint64_t PixelFileBytes(uint64_t decodeBytes) noexcept
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    return (decodeBytes + page - 1) / page * page + 2 * page;
}

HeaderReply ReadHeader(PageImageReader& reader)
{
    HeaderReply h;
    if ((h.openResult = reader.Open()) != S_OK)
        return h;
    if ((h.openResult = reader.FrameCount(h.frames)) != S_OK)
        return h;
    std::string name;
    if ((h.openResult = reader.PixelFormat(h.bitsPerPixel, name)) != S_OK)
        return h;
    std::strncpy(h.formatName, name.c_str(), sizeof h.formatName - 1);
    h.sized = reader.AnnouncedSize(h.width, h.height) ? 1 : 0;
    h.decodeBytes = reader.DecodeBytes();
    return h;
}

PixelWindow::PixelWindow(int fd, size_t bytes) noexcept
{
    // At a huge page's boundary, as the file's start is one, so that the page memory can be taken in huge
    // pages: an address range a huge page larger is reserved, the file mapped over its aligned part, the
    // rest given back.
    const size_t huge = PageMemory::kHugePageBytes;
    void* area = bytes != 0 ? ::mmap(nullptr, bytes + huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                            : MAP_FAILED;
    if (area == MAP_FAILED)
        return;
    auto* const start = static_cast<uint8_t*>(area);
    auto* const aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + huge - 1) & ~uintptr_t(huge - 1));
    void* p = ::mmap(aligned, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (aligned > start)
        ::munmap(start, size_t(aligned - start));
    if (start + huge > aligned)
        ::munmap(aligned + bytes, size_t(start + huge - aligned));
    if (p == MAP_FAILED) {
        ::munmap(aligned, bytes);
        return;
    }
    m_base = static_cast<uint8_t*>(p);
    m_bytes = bytes;
    PageMemory::UseWindow(m_base, m_bytes);
}

PixelWindow::~PixelWindow()
{
    if (m_base == nullptr)
        return;
    PageMemory::UseWindow(nullptr, 0);
    ::munmap(m_base, m_bytes);
}

FrameReply DecodeInto(PageImageReader& reader, const PixelWindow& window, Frame& frame)
{
    FrameReply r;
    if (!window.Mapped()) {
        r.result = E_OUTOFMEMORY;
        return r;
    }
    try {
        r.result = reader.Read(frame, {});
    } catch (const std::bad_alloc&) {
        r.result = E_OUTOFMEMORY;
    }
    if (r.result != S_OK)
        return r;
    r.width = frame.width;
    r.height = frame.height;
    r.bitsPerPixel = frame.bitsPerPixel;
    r.stride = frame.stride;
    r.xPelsPerMeter = frame.xPelsPerMeter;
    r.yPelsPerMeter = frame.yPelsPerMeter;
    r.colours = uint32_t(std::min<size_t>(frame.palette.size(), 256));
    std::copy_n(frame.palette.begin(), r.colours, r.palette);
    if (frame.palette.size() > 256 || frame.bits < window.Base()) {
        r.result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        return r;
    }
    r.offset = uint64_t(frame.bits - window.Base());
    return r;
}

bool Sound(const FrameReply& r, uint64_t pixelBytes) noexcept
{
    const uint32_t bpp = r.bitsPerPixel;
    if (!(bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32) || r.width == 0 || r.height == 0 ||
        r.width > 0x7FFFFFFF || r.height > 0x7FFFFFFF)
        return false;
    if (r.stride != Stride(bpp, r.width) || (bpp < 24) != (r.colours > 0) || r.colours > 256)
        return false;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t bytes = uint64_t(r.stride) * r.height;
    return r.offset % page == 0 && r.offset <= pixelBytes && bytes <= pixelBytes - r.offset;
}

bool ReceiveBytes(int fd, void* data, size_t size, int* fds, int most)
{
    for (int i = 0; i < most; ++i)
        fds[i] = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    iovec io{data, size};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_TRUNC: a longer message tells its whole length, and is refused rather than read in part.
    do
        n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC | MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    int got = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (got < most)
                fds[got++] = received;
            else
                ::close(received);
        }
    }
    if (n == ssize_t(size) && !(m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        return true;
    for (int i = 0; i < got; ++i) {
        ::close(fds[i]);
        fds[i] = -1;
    }
    return false;
}

namespace {

// One page, from its header to its pixels handed over: true when the page is over as it should be (the
// pixels taken by the reader, or no decode asked).
bool DecodePage(const StartRequest& start, int page)
{
    PageImageReader reader(PageFile::FromDescriptor(page), start.bound);
    ::close(page);
    BoundQtAllocations(start.bound);
    HeaderReply header;
    try {
        header = ReadHeader(reader);
    } catch (const std::bad_alloc&) {
        header = HeaderReply{};
        header.openResult = E_OUTOFMEMORY;
    }
    const std::string fault = TestFault();
    if (fault.rfind("format:", 0) == 0)
        std::strncpy(header.formatName, fault.c_str() + 7, sizeof header.formatName - 1);
    // Header replies of the wrong size: half of one, or one inside 64 KiB.
    if (fault == "short-header")
        return SendAll(&header, sizeof header / 2) && false;
    if (fault == "long-header") {
        std::string big(65536, '\0');
        std::memcpy(big.data(), &header, sizeof header);
        return SendAll(big.data(), big.size()) && false;
    }
    DecodeRequest request;
    int pixels = -1;
    if (!SendAll(&header, sizeof header) || !ReceiveExactly(kControlFd, request, &pixels, 1))
        return false;
    if (request.pixelBytes == 0) {
        if (pixels >= 0)
            ::close(pixels);
        return header.openResult == S_OK;
    }
    if (pixels < 0)
        return false;
    FrameReply reply;
    if (fault == "seal")
        ::fcntl(pixels, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SEAL);
    if (MeetFault(fault, reply)) {
        PixelWindow window(pixels, size_t(request.pixelBytes));
        {
            Frame frame;
            reply = DecodeInto(reader, window, frame);
            if (reply.result == S_OK)
                PageMemory::KeepWindow();   // the pixels are the reader's once it has the reply
        }
        if (fault == "late-write" && reply.result == S_OK) {
            // The reply goes out first and the pixels change after it, as long as the window can be written.
            SendAll(&reply, sizeof reply);
            for (;;)
                std::memset(window.Base(), 0, size_t(request.pixelBytes));
        }
    }
    // Nothing of the helper's may write the pixels once they are handed over: the window and the file go
    // first.
    ::close(pixels);
    if (fault == "oversized") {
        std::string big(65536, '\0');
        std::memcpy(big.data(), &reply, sizeof reply);
        return SendAll(big.data(), big.size()) && false;
    }
    if (fault == "partial")
        return SendAll(&reply, sizeof reply / 2) && false;
    TakenRequest taken;
    return SendAll(&reply, sizeof reply) && reply.result == S_OK && ReceiveExactly(kControlFd, taken) &&
           taken.taken == 1;
}

}  // namespace

int Main(int argc, char**)
{
    // Nothing is left running when the print client goes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 1 || !LoadPlugins())
        return 2;
    // Confined before any byte of a page comes; its limits are the reader's to set from now on.
    ReadyReply ready;
    if (!Unconfined() && !Confine(ready.refused))
        return 3;
    if (!SendAll(&ready, sizeof ready))
        return 3;
    for (;;) {
        StartRequest start;
        int page = -1;
        if (!ReceiveExactly(kControlFd, start, &page, 1) || page < 0)
            break;
        if (!DecodePage(start, page))
            break;
        // Once more where docrelay does not wait on it: between its pages.
        const std::string fault = TestFault();
        if (fault.rfind("flood:", 0) == 0)
            Flood(fault.substr(6));
        // A child left to take the next page's request from the control socket, and say so.
        if (fault == "fork-between" && ::fork() == 0) {
            StartRequest next;
            int stolen = -1;
            if (ReceiveExactly(kControlFd, next, &stolen, 1))
                [[maybe_unused]] const ssize_t n = ::write(2, "CHILD-TOOK-THE-NEXT-PAGE\n", 25);
            ::_exit(0);
        }
        // What the page took goes back; the reader resets the peak.
        ::malloc_trim(0);
        CleanReply clean;
        if (!SendAll(&clean, sizeof clean))
            break;
    }
    AwaitEnd();
    // The pixels of the last page may still be in the file for the reader: no destructor may give them back.
    ::_exit(0);
}

}  // namespace ImageDecoder::DecodeHelper
