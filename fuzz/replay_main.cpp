// Runs a fuzz target over every file of the folders (or files) named on the command line, so a
// corpus is replayed by an ordinary build. Exit 0 once all inputs ran; a crash fails the test, and so
// does an input after which the process's peak resident size passes -rss_limit_mb=N (libFuzzer's
// option, whose limit the fuzzer itself would have found the input past).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

unsigned long g_rssLimitMb = 0;   // 0: none

// The process's peak resident size (VmHWM) in KiB.
unsigned long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoul(line.c_str() + 6, nullptr, 10);
    return 0;
}

void RunFile(const std::filesystem::path& path, size_t& count)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
    if (const unsigned long peak = PeakKiB(); g_rssLimitMb != 0 && peak > g_rssLimitMb * 1024) {
        std::printf("%s: peak resident size %lu KiB, past the limit of %lu MB\n", path.c_str(), peak, g_rssLimitMb);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-rss_limit_mb=", 14) == 0) {
            g_rssLimitMb = std::strtoul(argv[i] + 14, nullptr, 10);
            continue;
        }
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(arg))
                if (e.is_regular_file())
                    RunFile(e.path(), count);
        } else {
            RunFile(arg, count);
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
