// docrelay_local_print: prints page images on a local CUPS queue through docrelay itself, playing the
// remote print server over the loopback channel library.
//   docrelay_local_print DOCRELAY LIBRARY QUEUE FILE...
// Each FILE is one page (PNG, JPEG, TIFF, BMP ...), printed as a document of its own fitted to A4 paper in
// the page's own orientation, turned as viewers show it (EXIF or TIFF orientation): a page that states its
// resolution (PNG, JFIF, EXIF, TIFF, BMP; each axis its own) keeps its size when that fits the paper, else
// it is fitted keeping its proportions on paper; any other fills it. docrelay runs with its logs and settings in a private folder and CUPS_SERVER as
// given; the program waits (bounded) for each document's final state, says where a cups-pdf queue put its
// PDF, and stops docrelay.
#include <dirent.h>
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

#include <cups/cups.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include "NetProtocol.h"
#include "platform/Spooler.h"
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
    std::string image;
};

std::optional<PageFit> FitToA4(const std::string& bytes)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer device(&data);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    std::optional<std::pair<double, double>> stated = StatedDpi(bytes);
    PageFit fit;
    fit.image = bytes;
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
    const auto dpi = [](double v) { return std::clamp(int(std::ceil(v - 1e-6)), 1, 0x7FFF); };
    if (stated) {
        // Rounded up, so that the page never comes out larger than the paper.
        const double grow = std::max({1.0, w / stated->first / paperWidthIn, h / stated->second / paperLengthIn});
        fit.xDpi = dpi(stated->first * grow);
        fit.yDpi = dpi(stated->second * grow);
        return fit;
    }
    fit.xDpi = fit.yDpi = dpi(std::max(w / paperWidthIn, h / paperLengthIn));
    return fit;
}

// The newest CUPS job of the queue (0 when none or when cupsd cannot be asked).
int NewestCupsJob(const std::string& queue)
{
    Spooler::Connection conn;
    http_t* http = conn.Get();
    if (!http)
        return 0;
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int id = 0;
    for (int i = 0; i < n; ++i)
        id = std::max(id, jobs[i].id);
    cupsFreeJobs(n, jobs);
    return id;
}

// Sends one page image as document `virt` and waits (bounded) for its final state: "completed, N page(s)
// printed", "cancelled, ..." or what went wrong.
std::string PrintPage(Connection& conn, uint32_t printerId, uint32_t virt, const std::string& image)
{
    const std::optional<PageFit> fit = FitToA4(image);
    if (!fit)
        return "not a page image";
    NET_START_DOCUMENT start;
    start.VirtDocID = virt;
    start.PrinterID = printerId;
    start.Copies = 1;
    start.PaperWidth = 2100;
    start.PaperLength = 2970;
    start.Orientation = uint16_t(fit->landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
    start.PrintQuality = uint16_t(fit->xDpi);
    start.YResolution = uint16_t(fit->yDpi);
    VariableDataWriter name;
    name.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"local"});
    conn.Send(cmdStartDocument, 0, EncodeStartDocument(start, 0x77, name.Finish()));
    VariableDataWriter w;
    w.AddItem(NET_ITEM_PAGE_IMAGE, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fit->image.data()), fit->image.size()));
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DOCRELAY LIBRARY QUEUE FILE...\n", argv[0]);
        return 2;
    }
    const std::string docrelay = argv[1], library = argv[2], queue = argv[3];
    std::vector<std::string> pages, files;
    for (int i = 4; i < argc; ++i) {
        files.emplace_back(argv[i]);
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    char folder[] = "/tmp/docrelay-local-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string dir = folder;
    mkdir((dir + "/run").c_str(), 0700);
    std::ofstream(dir + "/docrelay.ini") << "[docrelay]\nLogLevel=3\n";
    const passwd* pw = getpwuid(getuid());
    // The test services' cups-pdf writes into their own folder (SERVICES_PDF_OUT); cups-pdf as installed
    // writes into the job owner's ~/PDF.
    const char* pdfOut = std::getenv("SERVICES_PDF_OUT");
    const std::string pdfDir = pdfOut && *pdfOut ? std::string(pdfOut) : std::string(pw ? pw->pw_dir : "") + "/PDF";

    Broker broker;
    const std::vector<std::string> env{std::string(vantler_loopback::kControlEnv) + "=" + broker.ControlPath(),
                                       "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_SESSION_ID=local",
                                       "DOCRELAY_COMMON_APPDATA=" + dir + "/logs", "DOCRELAY_CONFIG_FILE=" + dir + "/docrelay.ini",
                                       "DOCRELAY_VANTLER_LIB=" + library};
    const pid_t pid = Spawn({docrelay}, env);
    int result = 1;
    std::string outcome = "no answer";
    if (pid > 0 && broker.WaitReady(10s)) {
        const std::string guid = "10ca1000-0000-4000-8000-000000000001";
        broker.OpenSession(guid, 1, "user", pw ? pw->pw_name : "user", "LOCAL");
        Connection conn;
        auto at = broker.WaitListen(guid, 10s);
        if (at && conn.Connect(*at) && print_server_peer::Negotiate(conn, print_server_peer::kProtocolVersion, 0x77)) {
            // The queue's printer ID from the printer list (asked again while the queues are being read).
            std::optional<uint32_t> printerId;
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
                        if (length >= 10 && GetLE16(&b[pos + 9]) == NET_ITEM_PRINTER_NAME &&
                            std::string(reinterpret_cast<const char*>(&b[pos + 19]), strnlen(reinterpret_cast<const char*>(&b[pos + 19]), length - 10)) == queue)
                            printerId = GetLE32(&b[pos]);
                        pos += 9 + length;
                    }
                    break;
                }
                if (!printerId)
                    std::this_thread::sleep_for(500ms);
            }
            if (!printerId) {
                outcome = "queue \"" + queue + "\" not in docrelay's printer list";
            } else {
                // One document per page: each has its own orientation and resolution.
                result = 0;
                for (size_t i = 0; i < pages.size(); ++i) {
                    const int before = NewestCupsJob(queue);
                    const auto started = std::filesystem::file_time_type::clock::now() - 1s;
                    const std::string outcome = PrintPage(conn, *printerId, uint32_t(i + 1), pages[i]);
                    const bool completed = outcome.rfind("completed", 0) == 0;
                    std::printf("docrelay_local_print: %s: %s on \"%s\"\n", files[i].c_str(), outcome.c_str(), queue.c_str());
                    if (!completed) {
                        result = 1;
                        continue;
                    }
                    // The document's job is the one made since; cups-pdf names its file after the job, and other
                    // cupsd of this user may write into the same folder with the same job numbers.
                    const int job = NewestCupsJob(queue);
                    const std::string suffix = "-job_" + std::to_string(job) + ".pdf";
                    for (int attempt = 0; job > before && attempt < 40; ++attempt) {
                        std::string found;
                        for (const auto& f : Files(pdfDir)) {
                            std::error_code e;
                            if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                                std::filesystem::last_write_time(pdfDir + "/" + f, e) >= started && !e)
                                found = pdfDir + "/" + f;
                        }
                        if (!found.empty()) {
                            std::printf("docrelay_local_print: the PDF is %s\n", found.c_str());
                            break;
                        }
                        std::this_thread::sleep_for(250ms);
                    }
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
    std::printf("docrelay_local_print: docrelay's log is in %s/logs\n", dir.c_str());
    return result;
}
