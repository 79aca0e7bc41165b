// docrelay_local_print: prints page images on a local CUPS queue through docrelay itself, playing the
// remote print server over the loopback channel library.
//   docrelay_local_print [--folder DIR] DOCRELAY LIBRARY QUEUE FILE...
// Each FILE is one page (PNG, JPEG, TIFF, BMP ...), printed as a document of its own fitted to A4 paper in
// the page's own orientation, turned as viewers show it (EXIF or TIFF orientation): a page that states its
// resolution (PNG, JFIF, EXIF, TIFF, BMP; each axis its own) keeps its size when that fits the paper, else
// it is fitted keeping its proportions on paper; any other fills it. Of a file of several pages docrelay
// prints the first, and the program says so. docrelay runs with its logs and settings in a folder of its
// own (DIR, an empty folder that is kept; else a temporary one under TMPDIR, removed at the end), its run
// folder (received pages) in a short-named temporary one under /tmp, removed at the end, and CUPS_SERVER as
// given; the program waits (bounded) for each document's final state, prints docrelay's reason for a page
// it refused, says where a cups-pdf queue put its PDF or the virtual printer of the test services
// (SERVICES_IPPEVE_OUT) its job, each found by the document's own CUPS job and named after the file
// ("NAME-job_N.pdf"), and stops docrelay. A QUEUE docrelay does not list is answered with the queues it lists. The channel broker's and docrelay's own output go to
// the folder's peer.log unless VERBOSE=1.
// Exit status: 2 when a FILE could not be read (the others are printed), else 1 when a document did not
// complete, else 0.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include "NetProtocol.h"
#include "platform/SpoolerTypes.h"
#include "print_server_peer.h"

extern char** environ;

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using print_server_peer::Broker;
using print_server_peer::Connection;

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, a[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

bool WaitExit(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::set<std::string> Files(const std::string& dir) { return print_server_peer::ListFolder(dir); }

uint32_t BigEndian32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

uint16_t Read16(const std::string& b, size_t at, bool little)
{
    return little ? uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8) : uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}

uint32_t Read32(const std::string& b, size_t at, bool little)
{
    return little ? uint32_t(Read16(b, at, true)) | uint32_t(Read16(b, at + 2, true)) << 16
                  : uint32_t(Read16(b, at, false)) << 16 | Read16(b, at + 2, false);
}

// The resolution the first directory of a TIFF structure states (a TIFF file, or the EXIF block of a JPEG
// from its "II"/"MM" on), x and y in dpi; nothing when it states none.
std::optional<std::pair<double, double>> TiffDpi(const std::string& t)
{
    if (t.size() < 8 || (t.compare(0, 2, "II") != 0 && t.compare(0, 2, "MM") != 0))
        return std::nullopt;
    const bool little = t[0] == 'I';
    const size_t ifd = Read32(t, 4, little);
    if (ifd + 2 > t.size())
        return std::nullopt;
    double x = 0, y = 0, unit = 2;   // resolution unit: 2 inch (the default), 3 centimetre
    const auto rational = [&](size_t entry) {
        const size_t at = Read32(t, entry + 8, little);
        if (at + 8 > t.size() || Read32(t, at + 4, little) == 0)
            return 0.0;
        return double(Read32(t, at, little)) / double(Read32(t, at + 4, little));
    };
    for (size_t i = 0, n = Read16(t, ifd, little); i < n && ifd + 2 + 12 * (i + 1) <= t.size(); ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        switch (Read16(t, entry, little)) {
        case 0x011A: x = rational(entry); break;
        case 0x011B: y = rational(entry); break;
        case 0x0128: unit = Read16(t, entry + 8, little); break;
        default: break;
        }
    }
    if (x <= 0 || y <= 0 || (unit != 2 && unit != 3))
        return std::nullopt;
    return unit == 3 ? std::pair(x * 2.54, y * 2.54) : std::pair(x, y);
}

// The resolution a page image states of itself as stored (PNG pHYs in metres, JFIF density, else the
// JPEG's EXIF, TIFF, BMP pixels per metre), x and y in dpi; nothing when it states none.
std::optional<std::pair<double, double>> StatedDpi(const std::string& b)
{
    const auto perMetre = [](uint32_t x, uint32_t y) -> std::optional<std::pair<double, double>> {
        if (x == 0 || y == 0)
            return std::nullopt;
        return std::pair(x * 0.0254, y * 0.0254);
    };
    if (b.size() > 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        for (size_t at = 8; at + 12 <= b.size();) {
            const uint32_t length = BigEndian32(b, at);
            const std::string type = b.substr(at + 4, 4);
            if (type == "pHYs" && length >= 9 && at + 17 <= b.size())
                return uint8_t(b[at + 16]) == 1 ? perMetre(BigEndian32(b, at + 8), BigEndian32(b, at + 12)) : std::nullopt;
            if (type == "IDAT" || type == "IEND" || length > b.size())
                break;
            at += 12 + size_t(length);
        }
        return std::nullopt;
    }
    if (b.size() > 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) {
        std::optional<std::pair<double, double>> exif;
        // The segments before the image data: JFIF's density where it gives units, else EXIF's.
        for (size_t at = 2; at + 4 <= b.size() && uint8_t(b[at]) == 0xFF;) {
            const int marker = uint8_t(b[at + 1]);
            const size_t length = size_t(Read16(b, at + 2, false));
            if (marker == 0xDA || length < 2 || at + 2 + length > b.size())
                break;
            const std::string body = b.substr(at + 4, length - 2);
            if (marker == 0xE0 && body.size() >= 12 && body.compare(0, 5, std::string("JFIF\0", 5)) == 0) {
                const int units = uint8_t(body[7]);
                const int x = Read16(body, 8, false), y = Read16(body, 10, false);
                if (x > 0 && y > 0 && (units == 1 || units == 2))
                    return units == 1 ? std::pair<double, double>(x, y) : std::pair(x * 2.54, y * 2.54);
            }
            if (marker == 0xE1 && body.compare(0, 6, std::string("Exif\0\0", 6)) == 0 && !exif)
                exif = TiffDpi(body.substr(6));
            at += 2 + length;
        }
        return exif;
    }
    if (auto tiff = TiffDpi(b))
        return tiff;
    if (b.size() > 46 && b.compare(0, 2, "BM") == 0) {
        const auto le32 = [&](size_t at) { return uint32_t(GetLE32(reinterpret_cast<const uint8_t*>(b.data()) + at)); };
        return perMetre(le32(38), le32(42));
    }
    return std::nullopt;
}

// The document settings that print one page image on A4 paper in its own orientation (sizes in tenths
// of a millimetre, resolutions in dpi), and the image to send: the file itself, or, when it asks to be
// turned or mirrored (EXIF or TIFF orientation), the picture as viewers show it. A page that states its
// resolution keeps its size where it fits the paper, else it is fitted keeping its proportions on paper
// (each axis at its own resolution); any other fills the paper.
struct PageFit {
    bool landscape = false;
    int xDpi = 0, yDpi = 0;
    int pages = 1;   // of the file; docrelay prints the first
    std::string image;
};

std::optional<PageFit> FitToA4(const std::string& bytes)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer device(&data);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // Counted before the size is read: asked after it, the TIFF reader counts one page only.
    const int pages = reader.imageCount();
    QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    std::optional<std::pair<double, double>> stated = StatedDpi(bytes);
    PageFit fit;
    fit.image = bytes;
    fit.pages = std::max(1, pages);
    const QImageIOHandler::Transformations turn = reader.transformation();
    if (turn != QImageIOHandler::TransformationNone) {
        QImage upright = reader.read();
        if (upright.isNull())
            return std::nullopt;
        if (turn & QImageIOHandler::TransformationRotate90) {
            size.transpose();
            if (stated)
                stated = std::pair(stated->second, stated->first);
        }
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        if (!upright.save(&out, "PNG"))
            return std::nullopt;
        fit.image = png.toStdString();
    }
    const double w = size.width(), h = size.height();
    // Either way up, as it lies on paper.
    fit.landscape = stated ? w / stated->first > h / stated->second : w > h;
    const double paperWidthIn = (fit.landscape ? 297.0 : 210.0) / 25.4, paperLengthIn = (fit.landscape ? 210.0 : 297.0) / 25.4;
    // A page counts as fitting where it is at most a pixel larger than the paper: a 300-dpi A4 scan is 3508
    // pixels, 0.04 mm longer than A4. One that fits keeps its stated resolution rounded to the nearest whole
    // dpi (11811 pixels a metre is 299.9994 dpi); any other is fitted at a resolution rounded up, so that it
    // comes out at most a pixel larger than the paper.
    const auto dpi = [](double v, bool nearest) {
        return std::clamp(int(nearest ? std::lround(v) : std::ceil(v - 1e-9)), 1, 0x7FFF);
    };
    if (stated) {
        const double grow =
            std::max({1.0, (w - 1) / stated->first / paperWidthIn, (h - 1) / stated->second / paperLengthIn});
        fit.xDpi = dpi(stated->first * grow, grow == 1.0);
        fit.yDpi = dpi(stated->second * grow, grow == 1.0);
        return fit;
    }
    fit.xDpi = fit.yDpi = dpi(std::max((w - 1) / paperWidthIn, (h - 1) / paperLengthIn), false);
    return fit;
}

// Sends one fitted page as document `virt` and waits (bounded) for its final state: "completed, N page(s)
// printed", "cancelled, ..." or what went wrong.
std::string PrintPage(Connection& conn, uint32_t printerId, uint32_t virt, const PageFit& fit, const std::string& name)
{
    NET_START_DOCUMENT start;
    start.VirtDocID = virt;
    start.PrinterID = printerId;
    start.Copies = 1;
    start.PaperWidth = 2100;
    start.PaperLength = 2970;
    start.Orientation = uint16_t(fit.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
    start.PrintQuality = uint16_t(fit.xDpi);
    start.YResolution = uint16_t(fit.yDpi);
    VariableDataWriter named;
    named.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {name});
    conn.Send(cmdStartDocument, 0, EncodeStartDocument(start, 0x77, named.Finish()));
    VariableDataWriter w;
    w.AddItem(NET_ITEM_PAGE_IMAGE, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fit.image.data()), fit.image.size()));
    conn.Send(cmdPrintPage, 0, EncodePrintPage(virt, 1, w.Finish()));
    conn.Send(cmdEndDocument, 0, EncodeEndDocument({virt, 1}));
    uint32_t printed = 0;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        auto p = conn.Recv(10s);
        if (!p || p->payload.size() < 4 || GetLE32(p->payload.data()) != virt)
            continue;
        if (p->cmd == cmdPrintStatistic && p->payload.size() >= 12)
            printed = GetLE32(p->payload.data() + 8);
        if (p->cmd == cmdJobControl && p->payload.size() >= 8) {
            const uint32_t command = GetLE32(p->payload.data() + 4);
            if (command == JobControl_Completed || command == JobControl_Cancel)
                return std::string(command == JobControl_Completed ? "completed" : "cancelled") + ", " + std::to_string(printed) +
                       " page(s) printed";
        }
    }
    return "no answer";
}

// The whole of a regular file, or why it cannot be read.
std::optional<std::string> ReadFile(const std::string& path, std::string& why)
{
    // Not blocking on a FIFO without a writer: only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return std::nullopt;
    }
    std::string bytes;
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        close(fd);
        return std::nullopt;
    }
    char buf[1 << 16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        bytes.append(buf, size_t(n));
    }
    close(fd);
    return bytes;
}

// The lines of docrelay's logs (UTF-16LE files under the folder), oldest first.
std::vector<QString> LogLines(const std::string& logs)
{
    std::vector<QString> lines;
    std::error_code e;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(logs, e); !e && it != std::filesystem::recursive_directory_iterator();
         it.increment(e))
        if (it->is_regular_file(e))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2));
        for (const QString& line : text.split(QLatin1Char('\n')))
            lines.push_back(line);
    }
    return lines;
}

// What follows `marker` on each log line that holds it, from the `seen`-th such line on (`seen` is moved on).
std::vector<std::string> NewLogged(const std::string& logs, const QString& marker, size_t& seen)
{
    std::vector<std::string> found;
    for (const QString& line : LogLines(logs))
        if (const qsizetype at = line.indexOf(marker); at >= 0)
            found.push_back(line.mid(at + marker.size()).trimmed().toStdString());
    std::vector<std::string> fresh(found.begin() + std::ptrdiff_t(std::min(seen, found.size())), found.end());
    seen = std::max(seen, found.size());
    return fresh;
}

// docrelay's error lines ("<time> [pid] [thread] [ERROR]:   <message>": the message) since `seen` of them were.
std::vector<std::string> NewErrorLines(const std::string& logs, size_t& seen)
{
    return NewLogged(logs, QStringLiteral("[ERROR]:"), seen);
}

// Polls what NewLogged gives, a moment at a time, up to 5 s: docrelay's own thread writes its log a moment
// after the event.
std::vector<std::string> AwaitLogged(const std::string& logs, const QString& marker, size_t& seen)
{
    std::vector<std::string> fresh;
    for (int attempt = 0; attempt < 20 && fresh.empty(); ++attempt) {
        fresh = NewLogged(logs, marker, seen);
        if (fresh.empty())
            std::this_thread::sleep_for(250ms);
    }
    return fresh;
}

// The name a printed file of job `job` is given after the page's file: its name without its folder and last
// extension, "-job_N" and the printed file's own extension (as cups-pdf names its PDFs after the title).
std::string NamedAfter(const std::string& file, int job, const std::string& printed)
{
    std::string stem = std::filesystem::path(file).filename().string();
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.resize(dot);
    for (char& c : stem)
        if (uint8_t(c) < 0x20)
            c = '_';
    return stem + "-job_" + std::to_string(job) + std::filesystem::path(printed).extension().string();
}

// Moves `dir`/`from` to `dir`/`to` unless `to` exists; the path it has afterwards.
std::string RenameKeeping(const std::string& dir, const std::string& from, const std::string& to)
{
    // link and unlink: rename would replace a file of that name.
    if (from != to && link((dir + "/" + from).c_str(), (dir + "/" + to).c_str()) == 0) {
        unlink((dir + "/" + from).c_str());
        return dir + "/" + to;
    }
    return dir + "/" + from;
}

// The virtual printer's copy of CUPS job `job`, as its print command recorded it ("JOB NAME" lines).
std::string IppeveCopyOf(const std::string& dir, int job)
{
    std::ifstream in(dir + "/.cups-jobs");
    std::string name;
    for (std::string line; std::getline(in, line);)
        if (const size_t space = line.find(' '); space != std::string::npos && line.substr(0, space) == std::to_string(job))
            name = line.substr(space + 1);
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    std::string kept;
    if (argc > 2 && std::strcmp(argv[1], "--folder") == 0) {
        kept = argv[2];
        first = 3;
    }
    if (argc - first < 4) {
        std::fprintf(stderr, "usage: %s [--folder DIR] DOCRELAY LIBRARY QUEUE FILE...\n", argv[0]);
        return 2;
    }
    const std::string docrelay = argv[first], library = argv[first + 1], queue = argv[first + 2];
    std::vector<std::string> files;
    std::vector<std::optional<std::string>> pages;
    int result = 0;
    for (int i = first + 3; i < argc; ++i) {
        std::string why;
        files.emplace_back(argv[i]);
        pages.push_back(ReadFile(argv[i], why));
        if (!pages.back()) {
            std::fprintf(stderr, "docrelay_local_print: cannot read %s: %s\n", argv[i], why.c_str());
            result = 2;
        }
    }
    if (std::none_of(pages.begin(), pages.end(), [](const auto& p) { return p.has_value(); }))
        return result;

    std::string dir = kept;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/docrelay-local-XXXXXX";
        if (!mkdtemp(folder.data())) {
            std::perror("docrelay_local_print: mkdtemp");
            return 1;
        }
        dir = folder;
    }
    // docrelay's run folder holds its exit channel, a socket whose path may hold at most 107 bytes: a short
    // one of its own, whatever the folder's name.
    char runFolder[] = "/tmp/docrelay-run-XXXXXX";
    if (!mkdtemp(runFolder)) {
        std::perror("docrelay_local_print: mkdtemp");
        return 1;
    }
    const std::string run = runFolder;
    std::ofstream(dir + "/docrelay.ini") << "[docrelay]\nLogLevel=3\n";
    // The broker's lines and docrelay's own output (both on standard error) go to the folder unless asked for.
    // Each answer as it comes, also into a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* verbose = std::getenv("VERBOSE");
    if (!(verbose && std::strcmp(verbose, "1") == 0)) {
        const int log = open((dir + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            dup2(log, STDERR_FILENO);
            close(log);
        }
    }
    const passwd* pw = getpwuid(getuid());
    // The test services' cups-pdf writes into their own folder (SERVICES_PDF_OUT); cups-pdf as installed
    // writes into the job owner's ~/PDF. Their virtual printer keeps its jobs in SERVICES_IPPEVE_OUT.
    const char* pdfOut = std::getenv("SERVICES_PDF_OUT");
    const std::string pdfDir = pdfOut && *pdfOut ? std::string(pdfOut) : std::string(pw ? pw->pw_dir : "") + "/PDF";
    const char* ippeveOut = std::getenv("SERVICES_IPPEVE_OUT");
    const std::string ippeveDir = ippeveOut ? ippeveOut : "";

    Broker broker;
    const std::vector<std::string> env{std::string(vantler_loopback::kControlEnv) + "=" + broker.ControlPath(),
                                       "XDG_RUNTIME_DIR=" + run, "XDG_SESSION_ID=local",
                                       "DOCRELAY_COMMON_APPDATA=" + dir + "/logs", "DOCRELAY_CONFIG_FILE=" + dir + "/docrelay.ini",
                                       "DOCRELAY_VANTLER_LIB=" + library};
    const pid_t pid = Spawn({docrelay}, env);
    std::string outcome = "no answer";
    bool failed = true;
    if (pid > 0 && broker.WaitReady(10s)) {
        const std::string guid = "10ca1000-0000-4000-8000-000000000001";
        broker.OpenSession(guid, 1, "user", pw ? pw->pw_name : "user", "LOCAL");
        Connection conn;
        auto at = broker.WaitListen(guid, 10s);
        if (at && conn.Connect(*at) && print_server_peer::Negotiate(conn, print_server_peer::kProtocolVersion, 0x77)) {
            // The queue's printer ID from the printer list (asked again while the queues are being read).
            std::optional<uint32_t> printerId;
            std::set<std::string> queues;
            for (int attempt = 0; attempt < 20 && !printerId; ++attempt) {
                conn.Send(cmdGetPrinterList, 0);
                for (auto p = conn.Recv(5s); p; p = p->cmd == cmdGetPrinterList ? std::nullopt : conn.Recv(5s)) {
                    if (p->cmd != cmdGetPrinterList || p->payload.size() < 4)
                        continue;
                    const auto& b = p->payload;
                    size_t pos = 4;
                    for (uint32_t i = 0, n = GetLE32(b.data()); i < n && pos + 9 <= b.size(); ++i) {
                        const uint32_t length = GetLE32(&b[pos + 5]);
                        if (pos + 9 + length > b.size())
                            break;
                        if (length >= 10 && GetLE16(&b[pos + 9]) == NET_ITEM_PRINTER_NAME) {
                            const char* named = reinterpret_cast<const char*>(&b[pos + 19]);
                            const std::string printer(named, strnlen(named, length - 10));
                            queues.insert(printer);
                            if (printer == queue)
                                printerId = GetLE32(&b[pos]);
                        }
                        pos += 9 + length;
                    }
                    break;
                }
                if (!printerId)
                    std::this_thread::sleep_for(500ms);
            }
            if (!printerId) {
                std::string listed;
                for (const auto& q : queues)
                    listed += (listed.empty() ? "" : ", ") + q;
                outcome = "queue \"" + queue + "\" not in docrelay's printer list (" +
                          (listed.empty() ? std::string("it lists none") : "its queues: " + listed) + ")";
            } else {
                // One document per page: each has its own orientation and resolution.
                failed = false;
                size_t errorsSeen = 0, jobsSeen = 0;
                NewErrorLines(dir + "/logs", errorsSeen);
                for (size_t i = 0; i < pages.size(); ++i) {
                    if (!pages[i])
                        continue;
                    const char* name = files[i].c_str();
                    const std::optional<PageFit> fit = FitToA4(*pages[i]);
                    if (!fit) {
                        std::printf("docrelay_local_print: %s: not a page image\n", name);
                        failed = true;
                        continue;
                    }
                    // The CUPS job is the document's own, as this call's docrelay logs it when it starts it.
                    const QString jobStarted = QStringLiteral("Print job started. JobId = ");
                    NewLogged(dir + "/logs", jobStarted, jobsSeen);
                    const std::string outcome = PrintPage(conn, *printerId, uint32_t(i + 1), *fit, std::filesystem::path(files[i]).filename().string());
                    const bool completed = outcome.rfind("completed", 0) == 0;
                    std::printf("docrelay_local_print: %s: %s on \"%s\"", name, outcome.c_str(), queue.c_str());
                    if (completed && fit->pages > 1)
                        std::printf(": only page 1 of %d (docrelay prints a page file's first page)", fit->pages);
                    std::printf("\n");
                    if (!completed) {
                        failed = true;
                        for (const auto& line : AwaitLogged(dir + "/logs", QStringLiteral("[ERROR]:"), errorsSeen))
                            std::printf("docrelay_local_print:   docrelay: %s\n", line.c_str());
                        continue;
                    }
                    NewErrorLines(dir + "/logs", errorsSeen);
                    const std::vector<std::string> started = AwaitLogged(dir + "/logs", jobStarted, jobsSeen);
                    const int job = started.size() == 1 ? std::atoi(started.front().c_str()) : 0;
                    // cups-pdf names its PDF after the job's title and number ("TITLE-job_N.pdf"); the virtual
                    // printer's print command records the copy of each CUPS job. Either is then named after the file.
                    const std::string suffix = "-job_" + std::to_string(job) + ".pdf";
                    std::string where;
                    for (int attempt = 0; job > 0 && attempt < 40 && where.empty(); ++attempt) {
                        for (const auto& f : Files(pdfDir))
                            if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
                                where = "the PDF is " + RenameKeeping(pdfDir, f, NamedAfter(files[i], job, f));
                        if (const std::string copy = where.empty() && !ippeveDir.empty() ? IppeveCopyOf(ippeveDir, job) : "";
                            !copy.empty())
                            where = "the virtual printer kept it as " + RenameKeeping(ippeveDir, copy, NamedAfter(files[i], job, copy));
                        if (where.empty())
                            std::this_thread::sleep_for(250ms);
                    }
                    if (where.empty())
                        where = job > 0 ? "no PDF in " + pdfDir + (ippeveDir.empty() ? "" : " nor virtual printer's copy in " + ippeveDir) +
                                              " is of its CUPS job " + std::to_string(job)
                                        : "docrelay's log names no CUPS job of it";
                    std::printf("docrelay_local_print: %s\n", where.c_str());
                    std::fflush(stdout);
                }
                outcome.clear();
            }
        }
        conn.Close();
    }
    if (!outcome.empty())
        std::printf("docrelay_local_print: %s on \"%s\"\n", outcome.c_str(), queue.c_str());
    if (pid > 0) {
        const pid_t stopper = Spawn({docrelay, "/exit"}, env);
        if (stopper > 0)
            WaitExit(stopper, 10s);
        if (!WaitExit(pid, 30s)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::error_code e;
    std::filesystem::remove_all(run, e);
    if (!kept.empty())
        std::printf("docrelay_local_print: docrelay's log and output are in %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir, e);
    return result != 0 ? result : failed ? 1 : 0;
}
