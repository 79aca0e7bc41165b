// One page through the document store (stored, decoded, handed out, document deleted) against
// QImageReader alone on the same bytes in memory, for a photo-like A4 page at 300 and 600 dpi in PNG
// and JPEG. The store's own share is the difference of the two; BM_StoreOverDecode measures both in
// turns and gives their ratio. BM_HelperOverDecode does the same for the decoder helper alone: the page
// file read by the page reader in the calling process against the same reader in its helper process
// (started, header answered, pixels mapped back), with the helper confined as docrelay runs it and, to
// show what the confinement costs a page, without (a test build's helper started unconfined).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "FileStorage.h"
#include "platform/ImageDecoder.h"
#include "platform/PageDecodeProcess.h"

namespace {

// A4 at `dpi`: smooth gradients with grain, the way a scanned photograph compresses.
QImage PhotoPage(int dpi)
{
    const int w = int(8.2677 * dpi), h = int(11.6929 * dpi);
    QImage image(w, h, QImage::Format_RGB32);
    std::minstd_rand noise(42);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = int(noise() % 24) - 12;
            auto c = [&](int v) { return std::clamp(v + grain, 0, 255); };
            row[x] = qRgb(c(x * 255 / w), c(y * 255 / h), c(((x + y) / 7) % 256));
        }
    }
    const int dpm = int(dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

const std::string& PageBytes(bool jpeg, int dpi)
{
    static std::map<std::pair<bool, int>, std::string> cache;
    auto& bytes = cache[{jpeg, dpi}];
    if (bytes.empty()) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, jpeg ? "jpeg" : "png");
        if (jpeg)
            writer.setQuality(85);
        writer.write(PhotoPage(dpi));
        bytes = data.toStdString();
    }
    return bytes;
}

CFileStorage& Store()
{
    static std::unique_ptr<CFileStorage> store = [] {
        // The store keeps its pages in the session's runtime folder, a tmpfs in every user session;
        // without a session the bench makes one of its own on a tmpfs (BENCH_STORE_DIR chooses another
        // parent folder, e.g. /tmp to see the cost on a disk).
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            const char* parent = std::getenv("BENCH_STORE_DIR");
            static std::string dir = std::string(parent ? parent : "/dev/shm") + "/bench-store-XXXXXX";
            if (::mkdtemp(dir.data()) == nullptr)
                std::abort();
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
        return std::make_unique<CFileStorage>();
    }();
    return *store;
}

void Label(benchmark::State& state, bool jpeg, int dpi, size_t bytes)
{
    state.SetLabel(std::string(jpeg ? "JPEG " : "PNG ") + std::to_string(dpi) + " dpi, " +
                   std::to_string(bytes / 1024) + " KiB");
}

void BM_StoreDecode(benchmark::State& state)
{
    const bool jpeg = state.range(0) != 0;
    const int dpi = int(state.range(1));
    const std::string& bytes = PageBytes(jpeg, dpi);
    CFileStorage& store = Store();
    for (auto _ : state) {
        uint32_t id = 0;
        PageEventPtr event;
        auto endDoc = std::make_shared<EVENT_ENDDOC>();
        if (!store.CreateDocument(nullptr, id, event, endDoc, 1) ||
            !store.AddPage(id, bytes.data(), uint32_t(bytes.size()))) {
            state.SkipWithError("store refused the page");
            break;
        }
        PageBitmapPtr page;
        if (store.GetNextPage(id, page) != CFileStorage::S_OK) {
            state.SkipWithError("page did not decode");
            break;
        }
        benchmark::DoNotOptimize(page->bits);
        page.reset();
        store.DeleteDocument(id);
    }
    Label(state, jpeg, dpi, bytes.size());
}

void BM_DecodeOnly(benchmark::State& state)
{
    const bool jpeg = state.range(0) != 0;
    const int dpi = int(state.range(1));
    const std::string& bytes = PageBytes(jpeg, dpi);
    QImageReader::setAllocationLimit(2048);
    for (auto _ : state) {
        QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QImage image;
        if (!reader.read(&image)) {
            state.SkipWithError("page did not decode");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    Label(state, jpeg, dpi, bytes.size());
}

// CPU time of the calling thread: the store decodes a page on the thread that asks for it, so this is
// the work of either path, without the time the thread waited for a processor on a busy machine.
std::chrono::nanoseconds ThreadCpu()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Processor time of the decoder helpers so far: those reaped, and those alive (a helper decodes many
// pages, and waits between them).
std::chrono::nanoseconds ChildrenCpu()
{
    rusage u {};
    ::getrusage(RUSAGE_CHILDREN, &u);
    std::chrono::nanoseconds total = std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                                     std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            // The first figure is the time on a processor, in nanoseconds.
            std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
            long long ns = 0;
            if (schedstat >> ns)
                total += std::chrono::nanoseconds(ns);
        }
    }
    return total;
}

// One of each path per iteration, in alternating order.
template <class A, class B>
void InTurns(benchmark::State& state, A& a, B& b)
{
    bool bFirst = false;
    for (auto _ : state) {
        const bool ok = bFirst ? b() && a() : a() && b();
        if (!ok) {
            state.SkipWithError("a path failed");
            break;
        }
        bFirst = !bFirst;
    }
}

// Both paths in turns, each iteration one of each (in alternating order), so that whatever else the
// machine does weighs on both alike. `ratio` is the store's wall time over decoding alone, `cpu_ratio`
// the same in CPU time; `store_write`, `store_decode` and `store_delete` split the store's wall time
// (ms) into the document's creation and page write, the decode and hand-out, and the deletion.
void BM_StoreOverDecode(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const bool jpeg = state.range(0) != 0;
    const int dpi = int(state.range(1));
    const std::string& bytes = PageBytes(jpeg, dpi);
    CFileStorage& store = Store();
    QImageReader::setAllocationLimit(2048);
    Clock::duration decodeOnly{}, write{}, decode{}, remove{};
    std::chrono::nanoseconds decodeOnlyCpu{}, storeCpu{};
    auto decodeAlone = [&] {
        const auto t0 = Clock::now();
        const auto c0 = ThreadCpu();
        QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QImage image;
        const bool ok = reader.read(&image);
        benchmark::DoNotOptimize(image.constBits());
        image = QImage();
        decodeOnlyCpu += ThreadCpu() - c0;
        decodeOnly += Clock::now() - t0;
        return ok;
    };
    auto throughStore = [&] {
        const auto t1 = Clock::now();
        const auto c1 = ThreadCpu() + ChildrenCpu();
        uint32_t id = 0;
        PageEventPtr event;
        auto endDoc = std::make_shared<EVENT_ENDDOC>();
        if (!store.CreateDocument(nullptr, id, event, endDoc, 1) || !store.AddPage(id, bytes.data(), uint32_t(bytes.size())))
            return false;
        const auto t2 = Clock::now();
        PageBitmapPtr page;
        if (store.GetNextPage(id, page) != CFileStorage::S_OK)
            return false;
        benchmark::DoNotOptimize(page->bits);
        page.reset();
        const auto t3 = Clock::now();
        store.DeleteDocument(id);
        const auto t4 = Clock::now();
        // A helper ended is reaped off this path: its processor time counts once it is.
        ImageDecoder::ReapEndedHelpers();
        storeCpu += ThreadCpu() + ChildrenCpu() - c1;
        write += t2 - t1;
        decode += t3 - t2;
        remove += t4 - t3;
        state.SetIterationTime(std::chrono::duration<double>(t4 - t1).count());
        return true;
    };
    InTurns(state, decodeAlone, throughStore);
    ImageDecoder::EndWaitingHelpers();
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    state.counters["decode_only"] = ms(decodeOnly);
    state.counters["store_write"] = ms(write);
    state.counters["store_decode"] = ms(decode);
    state.counters["store_delete"] = ms(remove);
    state.counters["ratio"] = decodeOnly.count() > 0 ? double((write + decode + remove).count()) / double(decodeOnly.count()) : 0;
    state.counters["cpu_ratio"] = decodeOnlyCpu.count() > 0 ? double(storeCpu.count()) / double(decodeOnlyCpu.count()) : 0;
    Label(state, jpeg, dpi, bytes.size());
}

// The page reader on a page file in this process and in its helper, in turns as above. `overhead` is the
// helper's wall time over the reader's here, less one; `cpu_overhead` the same in processor time, the
// helper's own counted (its start, its pages, and what it gives back after each); `reap` the wall time
// until the helpers ended are reaped afterwards, off the page's path. `confined` 0 starts the helpers
// without their confinement; the difference of `helper_cpu` (ms of processor time a page) between the
// two runs is what the confinement costs a page.
void BM_HelperOverDecode(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const bool jpeg = state.range(0) != 0;
    const int dpi = int(state.range(1));
    const bool confined = state.range(2) != 0;
    const std::string& bytes = PageBytes(jpeg, dpi);
    // No helper is being started now: the next ones are started as this run asks.
    ImageDecoder::EndWaitingHelpers();
    if (confined)
        ::unsetenv("DOCRELAY_DECODER_UNCONFINED");
    else
        ::setenv("DOCRELAY_DECODER_UNCONFINED", "1", 1);
    const std::string path = Store().RootPath() + "/helper-bench.dat";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            state.SkipWithError("page file not written");
            return;
        }
        std::fclose(f);
    }
    Clock::duration here{}, helper{}, reaped{};
    std::chrono::nanoseconds hereCpu{}, helperCpu{};
    auto read = [&](auto& reader) {
        ImageDecoder::Frame frame;
        const bool ok = reader.Open() == ImageDecoder::S_OK && reader.Read(frame, {}) == ImageDecoder::S_OK;
        benchmark::DoNotOptimize(frame.bits);
        return ok;
    };
    auto inProcess = [&] {
        const auto t0 = Clock::now();
        const auto c0 = ThreadCpu();
        ImageDecoder::PageImageReader reader(path);
        const bool ok = read(reader);
        hereCpu += ThreadCpu() - c0;
        here += Clock::now() - t0;
        return ok;
    };
    auto inHelper = [&] {
        const auto t0 = Clock::now();
        const auto c0 = ThreadCpu() + ChildrenCpu();
        bool ok = false;
        {
            ImageDecoder::IsolatedPageReader reader(path);
            ok = read(reader);
        }
        const auto t1 = Clock::now();
        // A helper ended is reaped off the page's path, as its end is over: its processor time counts
        // once it is.
        ImageDecoder::ReapEndedHelpers();
        reaped += Clock::now() - t1;
        helperCpu += ThreadCpu() + ChildrenCpu() - c0;
        helper += t1 - t0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        return ok;
    };
    InTurns(state, inProcess, inHelper);
    ImageDecoder::EndWaitingHelpers();
    ::unsetenv("DOCRELAY_DECODER_UNCONFINED");
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["decode_here"] = std::chrono::duration<double, std::milli>(here).count() / n;
    state.counters["decode_in_helper"] = std::chrono::duration<double, std::milli>(helper).count() / n;
    state.counters["here_cpu"] = std::chrono::duration<double, std::milli>(hereCpu).count() / n;
    state.counters["helper_cpu"] = std::chrono::duration<double, std::milli>(helperCpu).count() / n;
    state.counters["reap"] = std::chrono::duration<double, std::milli>(reaped).count() / n;
    state.counters["overhead"] = here.count() > 0 ? double(helper.count()) / double(here.count()) - 1 : 0;
    state.counters["cpu_overhead"] = hereCpu.count() > 0 ? double(helperCpu.count()) / double(hereCpu.count()) - 1 : 0;
    Label(state, jpeg, dpi, bytes.size());
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"jpeg", "dpi"});
    for (int jpeg : {0, 1})
        for (int dpi : {300, 600})
            b->Args({jpeg, dpi});
    b->Unit(benchmark::kMillisecond);
}

// Every page confined, and the 300-dpi ones also unconfined.
void HelperCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"jpeg", "dpi", "confined"});
    for (int jpeg : {0, 1}) {
        for (int dpi : {300, 600})
            b->Args({jpeg, dpi, 1});
        b->Args({jpeg, 300, 0});
    }
    b->Unit(benchmark::kMillisecond);
}

void Pages(benchmark::internal::Benchmark* b)
{
    Cases(b);
    b->UseRealTime();
}

BENCHMARK(BM_DecodeOnly)->Apply(Pages);
BENCHMARK(BM_StoreDecode)->Apply(Pages);
BENCHMARK(BM_StoreOverDecode)->Apply(Cases)->UseManualTime()->MinTime(4);
BENCHMARK(BM_HelperOverDecode)->Apply(HelperCases)->UseManualTime()->MinTime(4);

}  // namespace

BENCHMARK_MAIN();
