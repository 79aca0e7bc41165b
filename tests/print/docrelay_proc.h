// What a test reads of a running docrelay in /proc: its memory figures, its large anonymous mappings,
// its processor time and the bytes a peer sent that it has not read yet.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace docrelay_proc {

inline std::string Path(pid_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), 0 when it cannot be read.
inline uint64_t StatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream in(Path(pid, "status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1));
    return 0;
}

// Anonymous mappings of the process at least `bytes` large.
inline size_t MappingsOfAtLeast(pid_t pid, uint64_t bytes)
{
    std::ifstream in(Path(pid, "maps"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        const size_t dash = range.find('-');
        const uint64_t from = std::stoull(range.substr(0, dash), nullptr, 16);
        const uint64_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
        n += path.empty() && to - from >= bytes;
    }
    return n;
}

// The names in a /proc folder of the process ("task", "fd").
inline std::vector<std::string> Entries(pid_t pid, const char* what)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(Path(pid, what).c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The process's children, started by any of its threads.
inline std::vector<pid_t> Children(pid_t pid)
{
    std::vector<pid_t> children;
    for (const std::string& task : Entries(pid, "task")) {
        std::ifstream in(Path(pid, "task") + "/" + task + "/children");
        for (pid_t child; in >> child;)
            children.push_back(child);
    }
    return children;
}

// The process's mappings, and its descriptors, of memory files (memfd).
inline size_t MemoryFileMappings(pid_t pid)
{
    std::ifstream in(Path(pid, "maps"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("/memfd:") != std::string::npos;
    return n;
}

inline size_t MemoryFileDescriptors(pid_t pid)
{
    size_t n = 0;
    for (const std::string& fd : Entries(pid, "fd")) {
        char target[256] = {};
        if (::readlink((Path(pid, "fd") + "/" + fd).c_str(), target, sizeof target - 1) > 0)
            n += std::string(target).find("/memfd:") != std::string::npos;
    }
    return n;
}

// Bytes the peer on `peerFd` sent that docrelay's end of their loopback TCP connection has not read
// yet (the receive queue of /proc/<pid>/net/tcp), -1 when the connection is not listed.
inline long UnreadAt(pid_t pid, int peerFd)
{
    sockaddr_in local{}, remote{};
    socklen_t n = sizeof local;
    if (getsockname(peerFd, reinterpret_cast<sockaddr*>(&local), &n) != 0)
        return -1;
    n = sizeof remote;
    if (getpeername(peerFd, reinterpret_cast<sockaddr*>(&remote), &n) != 0)
        return -1;
    auto hex = [](const sockaddr_in& a) {
        char text[32];
        std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, unsigned(ntohs(a.sin_port)));
        return std::string(text);
    };
    // Docrelay's side: its local address is the peer's remote one.
    const std::string mine = hex(remote), theirs = hex(local);
    std::ifstream in(Path(pid, "net/tcp"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        if (from == mine && to == theirs)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

// Processor time the process has had so far (all its threads, user and system), in seconds; -1 when it
// cannot be read.
inline double CpuSeconds(pid_t pid)
{
    std::ifstream in(Path(pid, "stat"));
    std::string stat;
    std::getline(in, stat);
    // The fields after the command name, which may hold spaces and parentheses itself.
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The highest VmRSS seen, sampled every 5 ms from construction until Stop.
class RssPeak {
public:
    explicit RssPeak(pid_t pid)
        : m_thread([this, pid] {
              while (m_watching.load()) {
                  m_peak = std::max<uint64_t>(m_peak.load(), StatusKiB(pid, "VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~RssPeak() { Stop(); }
    // The peak in KiB.
    uint64_t Stop()
    {
        m_watching = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak.load();
    }

private:
    std::atomic<uint64_t> m_peak{0};
    std::atomic<bool> m_watching{true};
    std::thread m_thread;
};

}  // namespace docrelay_proc
