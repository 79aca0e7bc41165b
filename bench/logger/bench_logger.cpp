// Logger throughput: the same 120-character line at level 2 written to files in a temporary folder,
// by CQxLogger and, as the reference, by spdlog's asynchronous file logger; BM_RawWrite is the limit,
// the finished UTF-16 line written straight to a file in the writer's blocks. After each run the files
// are counted: a run that lost a line fails. "drain_ms" is the time the logger took, once logging
// stopped, to get the lines still queued onto the disk.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QxLogger.h"
#include "QxLoggerBuffer.h"
#include "TransferBuffer.h"
#include "Utf.h"
#include "platform/LogFiles.h"
#include "platform/ProcessInfo.h"

namespace fs = std::filesystem;

namespace {

const std::string kLine =  // 120 characters
    "CBenchmark::Run: (42)The quick brown fox jumps over the lazy dog while the printer spools page after page "
    "of the job ok!";

std::string MakeTempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "bench-logger-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    return tmpl;
}

// Counts the line ends in every file of dir and the files; `wide` for UTF-16LE files.
std::pair<size_t, size_t> CountLines(const std::string& dir, bool wide)
{
    size_t lines = 0, files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().extension() != ".txt")
            continue;
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (wide) {
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                lines += data[i] == '\n' && data[i + 1] == '\0';
        } else {
            for (char c : data)
                lines += c == '\n';
        }
    }
    return {lines, files};
}

// Fails the run unless every line logged by every thread is in the files (each of which starts with
// headerLines of its own: a long run rotates the log); then removes them.
void CheckLinesAndRemove(benchmark::State& state, const std::string& dir, bool wide, size_t headerLines)
{
    const auto [all, files] = CountLines(dir, wide);
    const size_t lines = all - headerLines * files;
    size_t expected = static_cast<size_t>(state.iterations()) * static_cast<size_t>(state.threads());
    fs::remove_all(dir);
    if (lines != expected)
        state.SkipWithError(("lost lines: wrote " + std::to_string(lines) + " of " + std::to_string(expected)).c_str());
}

double MillisecondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct QxRun {
    std::string dir;
    std::unique_ptr<CQxLogger> logger;
};
QxRun g_qx;

void StartQx()
{
    g_qx.dir = MakeTempDir();
    std::ofstream(g_qx.dir + "/docrelay.ini") << "[docrelay]\nLogLevel=2\nRotationLogFileSizeMB=1000\n"
                                                 "RotationLogFileNumber=99\n";
    g_qx.logger = std::make_unique<CQxLogger>(g_qx.dir + "/logs/");
    if (!g_qx.logger->Initialize(g_qx.dir + "/docrelay.ini"))
        std::abort();
}

void BM_QxLogger(benchmark::State& state)
{
    if (state.thread_index() == 0)
        StartQx();
    for (auto _ : state)
        IQxLogger::Printf(g_qx.logger.get(), 2, "%s", kLine.c_str());
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        auto t = std::chrono::steady_clock::now();
        g_qx.logger.reset();
        state.counters["drain_ms"] = MillisecondsSince(t);
        // The header of every file: an empty line and the SERVICE line.
        CheckLinesAndRemove(state, g_qx.dir, true, 2);
    }
}

struct SpdRun {
    std::string dir;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
};
SpdRun g_spd;

void BM_Spdlog(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_spd.dir = MakeTempDir();
        g_spd.pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_spd.dir + "/spdlog.txt", true);
        g_spd.logger = std::make_shared<spdlog::async_logger>("bench", sink, g_spd.pool,
                                                              spdlog::async_overflow_policy::block);
        // The same fields as the print client's prefix.
        g_spd.logger->set_pattern("%Y.%m.%d %H:%M:%S.%e (%z) [%P] [%t] [%l]: %v", spdlog::pattern_time_type::local);
        g_spd.logger->set_level(spdlog::level::info);
    }
    for (auto _ : state)
        g_spd.logger->info("{}", kLine);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        auto t = std::chrono::steady_clock::now();
        g_spd.logger.reset();
        g_spd.pool.reset();  // its worker writes what is queued, then ends
        state.counters["drain_ms"] = MillisecondsSince(t);
        CheckLinesAndRemove(state, g_spd.dir, false, 0);
    }
}

// The same line as CQxLogger writes it at level 2 (prefix aligned after the SERVICE header, message,
// "\r\n"), made once and appended by one thread to a file with write() in blocks of the writer's size.
void BM_RawWrite(benchmark::State& state)
{
    const std::string dir = MakeTempDir();
    const PrefixStamp stamp = CurrentPrefixStamp(platform::ProcessInfo::ProcessId(), 0xFFFFFFFFu);
    char16_t prefix[4096];
    PrefixAligner aligner;
    aligner.Padding(FormatLinePrefix(prefix, std::size(prefix), kPrefixStandard, stamp, nullptr, "SERVICE"));
    const size_t n = FormatLinePrefix(prefix, std::size(prefix), kPrefixStandard, stamp, nullptr, "INFO");
    std::u16string line(prefix, n);
    line.append(aligner.Padding(n), u' ');
    line += Utf::Utf8ToUtf16Lossy(kLine);
    line += u"\r\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const size_t size = line.size() * sizeof(char16_t);

    const int fd = logfiles::OpenForAppend(dir + "/raw.txt", true);
    if (fd < 0)
        std::abort();
    std::vector<uint8_t> block;
    block.reserve(CQxLoggerBuffer::kWriteBlockBytes + size);
    for (auto _ : state) {
        block.insert(block.end(), bytes, bytes + size);
        if (block.size() >= CQxLoggerBuffer::kWriteBlockBytes) {
            if (!logfiles::WriteAll(fd, block.data(), block.size()))
                std::abort();
            block.clear();
        }
    }
    if (!logfiles::WriteAll(fd, block.data(), block.size()))
        std::abort();
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    CheckLinesAndRemove(state, dir, true, 0);
}

// A line above the level setting: what a filtered trace line costs the caller.
void BM_QxLoggerFiltered(benchmark::State& state)
{
    if (state.thread_index() == 0)
        StartQx();
    for (auto _ : state)
        IQxLogger::Printf(g_qx.logger.get(), 3, "%s", kLine.c_str());
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        g_qx.logger.reset();
        fs::remove_all(g_qx.dir);
    }
}

// Producers of the transfer buffer alone (the base class drops the records).
std::unique_ptr<CTransferBuffer> g_buffer;

void BM_TransferBufferPut(benchmark::State& state)
{
    if (state.thread_index() == 0)
        g_buffer = std::make_unique<CTransferBuffer>();
    for (auto _ : state)
        benchmark::DoNotOptimize(g_buffer->Put(kLine.data(), kLine.size()));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        g_buffer.reset();
}

}  // namespace

BENCHMARK(BM_QxLogger)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Spdlog)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawWrite)->Threads(1)->UseRealTime();
BENCHMARK(BM_QxLoggerFiltered)->Threads(1)->UseRealTime();
BENCHMARK(BM_TransferBufferPut)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
