#include "platform/PageDecodeHelper.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <string>

#include "build_settings.h"
#include "platform/PageDecodeProcess.h"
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

// The Qt image plugin that reads the page format a file's first bytes announce: "" for the formats Qt reads
// itself (PNG, BMP), null when they announce no page format.
const char* PluginBySignature(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(12) : QByteArray();
    if (head.startsWith("\x89PNG") || head.startsWith("BM"))
        return "";
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("GIF8"))
        return "gif";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    if (head.startsWith(QByteArray("\0\0\1\0", 4)))
        return "ico";
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    return nullptr;
}

// Lets the readers judging the file's content see only the plugin its signature names. Asked to judge a
// content, Qt loads every image plugin there is, each with its libraries, which would cost each helper more
// than decoding a page; a file that is not what it starts like fails to decode as it would anyway, since
// the other page formats start otherwise. Each plugin is added once, as its first page comes. False when
// the file announces no page format, or its plugin cannot be loaded: the readers then see every plugin
// for this page, and the helper takes no other page after it.
bool OnlyThePluginFor(const std::string& path)
{
    static const QStringList everywhere = QCoreApplication::libraryPaths();
    static std::set<std::string> added;
    const char* plugin = PluginBySignature(path);
    bool found = plugin != nullptr;
    if (found && *plugin != '\0' && added.count(plugin) == 0) {
        const QString file = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats/libq" + plugin + ".so";
        void* library = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        void* instance = library ? ::dlsym(library, "qt_plugin_instance") : nullptr;
        void* metaData = library ? ::dlsym(library, "qt_plugin_query_metadata_v2") : nullptr;
        if (instance != nullptr && metaData != nullptr) {
            qRegisterStaticPluginFunction(QStaticPlugin(reinterpret_cast<QtPluginInstanceFunction>(instance),
                                                        reinterpret_cast<QtPluginMetaDataFunction>(metaData)));
            added.insert(plugin);
        } else {
            found = false;
        }
    }
    QCoreApplication::setLibraryPaths(found ? QStringList() : everywhere);
    return found;
}

// A fault the tests ask for in the helper of a test build, "crash:<flag file>" or "spin:<flag file>", once
// the decode is asked: only the helper that removes the flag file (so one page of a run) is hit.
void TestFault()
{
    if constexpr (!build_settings::kRelease) {
        const char* fault = std::getenv("DOCRELAY_DECODER_FAULT");
        const char* flag = fault != nullptr ? std::strchr(fault, ':') : nullptr;
        if (flag == nullptr || ::unlink(flag + 1) != 0)
            return;
        const std::string kind(fault, flag);
        if (kind == "crash") {
            ::signal(SIGSEGV, SIG_DFL);   // as a decoder's crash ends the process, whatever handles it
            ::raise(SIGSEGV);
        }
        if (kind == "spin") {
            const rlimit cpu{1, 2};
            ::setrlimit(RLIMIT_CPU, &cpu);
            volatile uint64_t spins = 0;
            for (;;)
                spins = spins + 1;
        }
    }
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
    void* p = bytes != 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (p == MAP_FAILED)
        return;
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

// Waits for the reader's StartRequest and the memory file beside it: false when the reader goes first.
bool AwaitStart(StartRequest& start, int& pixels)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&start, sizeof start};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(kControlFd, &m, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    const cmsghdr* c = CMSG_FIRSTHDR(&m);
    if (n != ssize_t(sizeof start) || c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    std::memcpy(&pixels, CMSG_DATA(c), sizeof pixels);
    start.path[sizeof start.path - 1] = '\0';
    return true;
}

namespace {

// Waits for the reader's next message of `Message`'s size: false when it sends another or goes.
template <class Message>
bool ReceiveMessage(Message& m)
{
    ssize_t n;
    do
        n = ::recv(kControlFd, &m, sizeof m, 0);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof m);
}

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One page, from its header to its pixels handed over: true when the page is over as it should be (the
// pixels taken by the reader, or no decode asked) and the helper may take another. `base` is the data the
// helper holds as the page begins.
bool DecodePage(const StartRequest& start, int pixels, uint64_t base)
{
    // Made first and so ended last: the frame's pixels are carved out of the window.
    std::optional<PixelWindow> window;
    PageImageReader reader(start.path, start.bound);
    BoundQtAllocations(start.bound);
    HeaderReply header;
    try {
        header = ReadHeader(reader);
    } catch (const std::bad_alloc&) {
        header = HeaderReply{};
        header.openResult = E_OUTOFMEMORY;
    }
    header.baseData = base;
    DecodeRequest request;
    if (!SendAll(&header, sizeof header) || !ReceiveMessage(request))
        return false;
    if (request.pixelBytes == 0)
        return header.openResult == S_OK;
    TestFault();
    window.emplace(pixels, size_t(request.pixelBytes));
    Frame frame;
    const FrameReply reply = DecodeInto(reader, *window, frame);
    if (reply.result == S_OK)
        PageMemory::KeepWindow();   // the pixels are the reader's once it has the reply
    TakenRequest taken;
    return SendAll(&reply, sizeof reply) && reply.result == S_OK && ReceiveMessage(taken) && taken.taken == 1;
}

}  // namespace

int Main(int argc, char**)
{
    // Nothing is left running when the print client goes, and nothing of a page is written out if the
    // helper crashes on it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 1)
        return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    // What RLIMIT_DATA counts, before any page. Each header is read under the allowance alone; the
    // decode's limit is the reader's to raise (up to the bound) once the page's charge is reserved.
    const uint64_t start0 = StatusKiB("self", "VmData") << 10;
    rlimit data{}, cpu{};
    if (start0 == 0 || ::getrlimit(RLIMIT_DATA, &data) != 0 || ::getrlimit(RLIMIT_CPU, &cpu) != 0)
        return 3;
    data.rlim_cur = rlim_t(start0 + kDecodeAllowance);
    if (::setrlimit(RLIMIT_DATA, &data) != 0)
        return 3;

    // Started ahead of its first page: the loading above is off the page's path.
    uint64_t bound = 0;
    for (uint32_t pages = 1;; ++pages) {
        StartRequest start;
        int pixels = -1;
        if (!AwaitStart(start, pixels))
            break;
        if (pages == 1) {
            bound = start.bound;
            data.rlim_max = std::min<rlim_t>(data.rlim_max, rlim_t(start0 + kDecodeAllowance + kReuseSlack + bound));
        } else if (start.bound != bound) {
            break;   // the reader hands a helper only pages of its own bound
        }
        // Each page has its own time: the limit counts the helper's whole life.
        const uint64_t base = StatusKiB("self", "VmData") << 10;
        data.rlim_cur = std::min<rlim_t>(data.rlim_max, rlim_t(base + kDecodeAllowance));
        cpu.rlim_cur = std::min<rlim_t>(cpu.rlim_max, rlim_t(CpuSeconds()) + 1 + kDecodeCpuSeconds);
        if (base == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
            break;
        const bool known = OnlyThePluginFor(start.path);
        const bool over = DecodePage(start, pixels, base);
        ::close(pixels);
        if (!over)
            break;
        // What the page took goes back; its peak is the next page's from now on.
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const uint64_t left = StatusKiB("self", "VmData") << 10;
        data.rlim_cur = std::min<rlim_t>(data.rlim_max, rlim_t(start0 + kDecodeAllowance));
        CleanReply clean;
        clean.reusable = known && left != 0 && left <= start0 + kReuseSlack && pages < kPagesPerHelper &&
                         ::setrlimit(RLIMIT_DATA, &data) == 0;
        if (!SendAll(&clean, sizeof clean) || !clean.reusable)
            break;
    }
    AwaitEnd();
    // The pixels of the last page may still be in the file for the reader: no destructor may give them back.
    ::_exit(0);
}

}  // namespace ImageDecoder::DecodeHelper
