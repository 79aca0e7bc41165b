// Helpers of the logger tests: a private temporary folder and the decoding of UTF-16LE log files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Gives the logger tests a scratch folder that is removed with its contents when the TempDir goes
// out of scope, whole-file byte reads and writes, and decoding of UTF-16LE log files into UTF-8 so
// they compare as plain strings. ReadLog chains ReadBytes into DecodeUtf16. ListNames returns a
// folder's entries sorted by name. WaitUntil polls a predicate every 10 ms until it holds or the
// limit passes. Checks report through gtest EXPECT macros, which fail the test but let it run on.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "docrelay-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, which is why the path is taken from
        // tmpl and not from p.
        char* p = ::mkdtemp(tmpl.data());
        EXPECT_NE(p, nullptr);
        m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// UTF-16LE bytes to UTF-8; fails the test on an odd length or a byte-order mark.
inline std::string DecodeUtf16(const std::string& bytes)
{
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::string out;
    // The bound i + 1 < size leaves a trailing odd byte undecoded.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (i == 0) {
            EXPECT_NE(u, 0xFEFFu) << "no byte-order mark expected";
        }
        // A high surrogate takes the next unit as its low half, e.g. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t lo = static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        // The code point picks 1 to 4 UTF-8 bytes, e.g. 0xE9 becomes C3 A9.
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

inline std::string ReadLog(const std::string& path)
{
    return DecodeUtf16(ReadBytes(path));
}

inline std::vector<std::string> ListNames(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // On an error ec is set and the iterator is the end one, so a missing folder yields an empty
    // list.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // The predicate is tested before the clock, so one already true returns at once; the limit
        // is only checked between polls.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
