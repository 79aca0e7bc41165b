// One photo-like A4 PNG page through the print client's path (decoded, laid out at the device
// resolution, rendered in strips and encoded as PWG raster into a null sink) against CUPS's own filter
// chain on the same file (`cupsfilter -m image/pwg-raster` at the same medium and resolution, a child
// process with its output discarded), and a 600-dpi page shrunk in halftone onto a 300-dpi grey device.
// The 600-dpi run also reports the path's peak memory against the decoded page's own size, and
// BM_OursAgainstCupsFilter runs the A4 page through both in turns and gives their ratio.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageWriter>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stop_token>
#include <string>

#include "FileStorage.h"
#include "PrintFile.h"
#include "platform/PageCanvas.h"

extern char** environ;

namespace {

// A4 at `dpi`: smooth gradients with grain, the way a scanned photograph compresses.
QImage PhotoPage(int dpi) {
    const int w = int(8.2677 * dpi), h = int(11.6929 * dpi);
    QImage image(w, h, QImage::Format_RGB888);
    std::minstd_rand noise(42);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int grain = int(noise() % 24) - 12;
            auto c = [&](int v) { return uint8_t(std::clamp(v + grain, 0, 255)); };
            row[x * 3] = c(x * 255 / w);
            row[x * 3 + 1] = c(y * 255 / h);
            row[x * 3 + 2] = c(((x + y) / 7) % 256);
        }
    }
    const int dpm = int(dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

// The page file, written once per resolution into a private folder.
const std::string& PageFile(int dpi) {
    static std::string dir;
    static std::map<int, std::string> files;
    if (dir.empty()) {
        char tmpl[] = "/tmp/bench_print.XXXXXX";
        if (const char* d = mkdtemp(tmpl)) dir = d;
        std::atexit([] {
            for (const auto& [dpi, path] : files) std::remove(path.c_str());
            rmdir(dir.c_str());
        });
    }
    std::string& f = files[dpi];
    if (f.empty()) {
        f = dir + "/page" + std::to_string(dpi) + ".png";
        QImageWriter writer(QString::fromStdString(f), "png");
        writer.write(PhotoPage(dpi));
    }
    return f;
}

Spooler::Media A4() {
    Spooler::Media m;
    m.pwgName = "iso_a4_210x297mm";
    m.width = 21000;
    m.length = 29700;
    m.left = m.right = 340;
    m.top = 102;
    m.bottom = 1168;
    return m;
}

// Decode, lay out and write one page onto a device of `dpi` in stretching mode `mode`; the bytes of PWG
// raster it made.
size_t OurPath(const std::string& file, int dpi, size_t* decodedBytes = nullptr,
               PageCanvas::RasterType type = PageCanvas::RasterType::Srgb8, int mode = PageCanvas::COLORONCOLOR) {
    PageBitmapPtr page = CFileStorage::DecodeDocumentPage(1, 1, file, std::stop_token());
    if (!page) return 0;
    if (decodedBytes) *decodedBytes = size_t(page->Stride()) * size_t(page->header.biHeight);
    size_t bytes = 0;
    PageCanvas::PageSetup setup;
    setup.sheet = A4();
    setup.xdpi = setup.ydpi = dpi;
    setup.type = type;
    PageCanvas::Document doc(PageCanvas::NewPwgSink([&](const uint8_t*, size_t n) {
                                 bytes += n;
                                 return true;
                             }),
                             setup, 1);
    const BITMAPINFOHEADER& h = page->header;
    const int src = PrintLayout::DpiFromPelsPerMeter(h.biXPelsPerMeter);
    const PrintLayout::Placement place = PrintLayout::Place(h.biWidth, h.biHeight, src, src, doc.Metrics(), false);
    PageCanvas::ImageView view;
    view.bits = page->bits;
    view.width = h.biWidth;
    view.height = h.biHeight;
    view.stride = page->Stride();
    view.bpp = h.biBitCount;
    doc.SetStretchMode(mode);
    doc.StartPage();
    doc.StretchImage(0, 0, place.width, place.height, view, 0, h.biHeight);
    doc.EndPage();
    doc.EndDoc();
    return bytes;
}

void BM_PagePipeline(benchmark::State& state) {
    const int dpi = int(state.range(0));
    const std::string& file = PageFile(dpi);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = OurPath(file, dpi);
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes == 0) state.SkipWithError("the page did not go through");
    state.counters["pwg_bytes"] = double(bytes);
}

// A 600-dpi page shrunk onto a 300-dpi grey device in halftone mode: every source pixel is averaged in.
void BM_PagePipelineHalftone(benchmark::State& state) {
    const std::string& file = PageFile(600);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = OurPath(file, 300, nullptr, PageCanvas::RasterType::Sgray8, PageCanvas::HALFTONE);
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes == 0) state.SkipWithError("the page did not go through");
    state.counters["pwg_bytes"] = double(bytes);
}

// CUPS's filter chain on `file` at `dpi`, its output discarded: false when it fails.
bool CupsPath(const std::string& file, int dpi) {
    const std::string res = "printer-resolution=" + std::to_string(dpi) + "dpi";
    const char* argv[] = {"cupsfilter", "-m", "image/pwg-raster", "-o", "media=iso_a4_210x297mm", "-o", res.c_str(),
                          "-o", "print-color-mode=color", file.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "cupsfilter", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CupsFilter(benchmark::State& state) {
    const int dpi = int(state.range(0));
    const std::string& file = PageFile(dpi);
    for (auto _ : state) {
        if (!CupsPath(file, dpi)) {
            state.SkipWithError("cupsfilter failed");
            break;
        }
    }
}

// The two paths on the same page in turns, one of each an iteration (in alternating order), so that
// whatever else a busy machine does weighs on both alike: `speedup` is CUPS's wall time over ours.
void BM_OursAgainstCupsFilter(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int dpi = int(state.range(0));
    const std::string& file = PageFile(dpi);
    Clock::duration ours{}, cups{};
    bool cupsFirst = false;
    for (auto _ : state) {
        auto timed = [](Clock::duration& total, auto path) {
            const auto t0 = Clock::now();
            const bool ok = path();
            total += Clock::now() - t0;
            return ok;
        };
        auto runOurs = [&] { return timed(ours, [&] { return OurPath(file, dpi) != 0; }); };
        auto runCups = [&] { return timed(cups, [&] { return CupsPath(file, dpi); }); };
        if (!(cupsFirst ? runCups() && runOurs() : runOurs() && runCups())) {
            state.SkipWithError("a path failed");
            break;
        }
        cupsFirst = !cupsFirst;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    state.counters["ours_ms"] = ms(ours);
    state.counters["cupsfilter_ms"] = ms(cups);
    state.counters["speedup"] = ours.count() > 0 ? double(cups.count()) / double(ours.count()) : 0;
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// Peak memory of the path over the decoded page's own size: the peak is reset before each page.
void BM_PagePipelinePeakMemory(benchmark::State& state) {
    const int dpi = int(state.range(0));
    const std::string& file = PageFile(dpi);
    double ratio = 0, peakMb = 0, decodedMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);   // resets the peak resident size
            std::fclose(f);
        }
        const long before = StatusKb("VmRSS:");
        state.ResumeTiming();
        size_t decoded = 0;
        benchmark::DoNotOptimize(OurPath(file, dpi, &decoded));
        state.PauseTiming();
        const long peak = StatusKb("VmHWM:") - before;
        peakMb = peak / 1024.0;
        decodedMb = decoded / 1048576.0;
        ratio = decoded ? peak * 1024.0 / double(decoded) : 0;
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMb;
    state.counters["decoded_MB"] = decodedMb;
    state.counters["peak_over_decoded"] = ratio;
}

}  // namespace

BENCHMARK(BM_PagePipelinePeakMemory)->Arg(600)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePipeline)->Arg(300)->Arg(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePipelineHalftone)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CupsFilter)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursAgainstCupsFilter)->Arg(300)->UseRealTime()->MinTime(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
