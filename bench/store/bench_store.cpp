// One page through the document store (stored, decoded, handed out, document deleted) against
// QImageReader alone on the same bytes in memory, for a photo-like A4 page at 300 and 600 dpi in PNG
// and JPEG. The store's own share is the difference of the two.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "FileStorage.h"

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
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            static char dir[] = "/tmp/bench-store-XXXXXX";
            ::setenv("XDG_RUNTIME_DIR", ::mkdtemp(dir), 1);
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

void Pages(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"jpeg", "dpi"});
    for (int jpeg : {0, 1})
        for (int dpi : {300, 600})
            b->Args({jpeg, dpi});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DecodeOnly)->Apply(Pages);
BENCHMARK(BM_StoreDecode)->Apply(Pages);

}  // namespace

BENCHMARK_MAIN();
