/*
 * CUPS test helpers. They run command-line tools under a time bound, create queues, and run a
 * private cupsd whose configuration, spool and socket all live in a temporary directory.
 * `CupsProxy` forwards connections between clients and the cupsd socket named by CUPS_SERVER on
 * its own thread. A `RequestReader` per connection spots each request's IPP operation, so a fault
 * armed by `InjectNext` hits exactly one request of that operation: the request is cut, the answer
 * is cut before its body, or the body is delayed by kSlowAnswer. While the proxy is silent, new
 * connections are held and nothing is read, and `unread_` records the most bytes seen waiting.
 */
#include "cups_fixture.h"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <atomic>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Children get the test's own environment, including any CUPS_SERVER it sets.
extern char** environ;

namespace CupsFixture {

namespace {

// Follows the HTTP requests a client sends on one connection and tells the IPP operation of each as soon as
// the first four bytes of its body (version, operation) have passed, whether the body has a length or comes
// in chunks.
class RequestReader {
public:
    // The operation of the last request that these bytes show the start of, or 0.
    int Feed(const char* p, size_t n) {
        // Holds the operation of the last request whose fourth body byte falls in this buffer; 0
        // if no body reached four bytes here.
        int op = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = p[i];
            switch (state_) {
                case State::Head:
                    text_ += c;
                    if (EndsWith("\r\n\r\n")) StartBody();
                    break;
                case State::ChunkSize:
                    text_ += c;
                    if (EndsWith("\r\n")) {
                        // Chunk sizes are hexadecimal: "1a\r\n" gives 26, and strtoul stops at any
                        // ";extension". A zero size ends the body and moves on to the trailer.
                        left_ = std::strtoul(text_.c_str(), nullptr, 16);
                        text_.clear();
                        state_ = left_ ? State::Data : State::Trailer;
                    }
                    break;
                case State::Data:
                    // Only the first four body bytes are collected, and `ipp_` is cleared only in
                    // StartBody, so they may span chunks. Bytes 2 and 3 form the big-endian
                    // operation; 0x00,0x02 gives 2.
                    if (ipp_.size() < 4 && (ipp_ += c).size() == 4)
                        op = static_cast<uint8_t>(ipp_[2]) << 8 | static_cast<uint8_t>(ipp_[3]);
                    // When a chunk ends, its CRLF follows; when a Content-Length body ends, the
                    // next request's head follows.
                    if (--left_ == 0) chunked_ ? Next(State::ChunkEnd) : Next(State::Head);
                    break;
                case State::ChunkEnd:
                    text_ += c;
                    if (EndsWith("\r\n")) Next(State::ChunkSize);
                    break;
                case State::Trailer:
                    text_ += c;
                    // A trailer with no fields is just "\r\n"; otherwise it ends at a blank line.
                    if (text_ == "\r\n" || EndsWith("\r\n\r\n")) Next(State::Head);
                    break;
            }
        }
        return op;
    }

private:
    enum class State { Head, ChunkSize, Data, ChunkEnd, Trailer };
    bool EndsWith(const char* end) const {
        const size_t k = std::strlen(end);
        return text_.size() >= k && text_.compare(text_.size() - k, k, end) == 0;
    }
    void Next(State s) {
        state_ = s;
        text_.clear();
    }
    void StartBody() {
        std::string head;
        // Lower-casing makes header names match in any case. The chunked test still needs exactly
        // one space after the colon.
        for (char c : text_) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        chunked_ = head.find("transfer-encoding: chunked") != std::string::npos;
        const size_t at = head.find("content-length:");
        // 15 is the length of "content-length:", and strtoul skips the spaces after it. With no
        // length and no chunking the request has no body, so no operation is reported for it.
        left_ = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
        ipp_.clear();
        // Chunked encoding wins over a Content-Length.
        Next(chunked_ ? State::ChunkSize : left_ ? State::Data : State::Head);
    }
    State state_ = State::Head;
    std::string text_, ipp_;
    unsigned long left_ = 0;
    bool chunked_ = false;
};

// How many leading bytes of an answer may pass before the body of its final response: the interim "100
// Continue" responses and the final response's head. `headPassed` notes a head that passed earlier.
size_t BytesBeforeBody(const char* p, size_t n, bool& headPassed) {
    // Once the final head has gone through, everything after it is body, so no more bytes may
    // pass.
    if (headPassed) return 0;
    const std::string s(p, n);
    size_t at = 0;
    for (;;) {
        const size_t end = s.find("\r\n\r\n", at);
        // No complete head in this buffer, so it all passes and `headPassed` stays false. A head
        // split across reads is found when its blank line arrives.
        if (end == std::string::npos) return n;   // the rest of a head comes later
        // Interim responses are skipped by their status prefix. For "HTTP/1.1 100
        // Continue\r\n\r\nHTTP/1.1 200 OK\r\n…\r\n\r\n<body>" the loop passes the first head and
        // returns the offset just after the second blank line.
        const bool interim = s.compare(at, 12, "HTTP/1.1 100") == 0;
        at = end + 4;
        if (!interim) {
            headPassed = true;
            return at;
        }
    }
}

}  // namespace

// The child's stdout goes to /dev/null while stderr is kept. The result is the exit status, or -1
// when the spawn fails, the bound passes (the child is then killed and reaped) or the child dies
// by a signal.
int Run(const std::vector<std::string>& args, std::chrono::milliseconds bound) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // WNOHANG returns 0 while the child still runs; it is checked every 5 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AddEverywhereQueue(const std::string& name, const std::string& deviceUri, std::chrono::milliseconds bound) {
    // -E enables the queue, and model "everywhere" asks cupsd to build a driver from the printer's
    // IPP attributes.
    if (Run({"lpadmin", "-p", name, "-E", "-v", deviceUri, "-m", "everywhere"}) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // A raw queue is made and model "Local Raw Printer".
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
        const char* model = dest ? cupsGetOption("printer-make-and-model", dest->num_options, dest->options) : nullptr;
        // The queue counts as ready once its make-and-model is non-empty and no longer the raw
        // model. It is checked every 50 ms until the bound.
        const bool driven = model != nullptr && *model != '\0' && std::strcmp(model, "Local Raw Printer") != 0;
        // Frees the one destination found, or none when the lookup failed.
        cupsFreeDests(dest ? 1 : 0, dest);
        if (driven) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string UniqueQueueName(const std::string& prefix) {
    static std::atomic<int> n{0};
    // The pid keeps concurrent test processes apart, and the counter keeps queues within one
    // process apart; for example "q_4242_1", then "q_4242_2".
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

TempQueue::TempQueue(const std::string& prefix) : name_(UniqueQueueName(prefix)) {
    EXPECT_EQ(Run({"lpadmin", "-p", name_, "-E", "-v", "file:///dev/null"}), 0) << "lpadmin -p " << name_;
}

TempQueue::~TempQueue() { Remove(); }

void TempQueue::Remove() {
    // Makes Remove idempotent, so the destructor adds nothing after an explicit Remove.
    if (removed_) return;
    removed_ = true;
    Run({"lpadmin", "-x", name_});
}

PrivateCupsd::PrivateCupsd() {
    char tmpl[] = "/tmp/dr-cupsd-XXXXXX";
    // mkdtemp fills in `tmpl` in place; `dir_` stays empty on failure, and the destructor checks
    // for that before deleting.
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    socket_ = dir_ + "/run/cups.sock";
    for (const char* sub : {"/conf", "/conf/ppd", "/conf/ssl", "/cache", "/state", "/spool", "/spool/tmp", "/log", "/run"})
        mkdir((dir_ + sub).c_str(), 0755);
    chmod(dir_.c_str(), 0755);
    // The spool's temp directory gets the sticky, world-writable mode of /tmp.
    chmod((dir_ + "/spool/tmp").c_str(), 01777);
    // cupsd listens only on the domain socket, with browsing, encryption, authentication and the
    // web interface off. The default policy's Limit has no deny rule.
    std::ofstream(dir_ + "/conf/cupsd.conf") << "Listen " << socket_ << "\n"
        "Browsing No\nBrowseLocalProtocols none\nDefaultEncryption Never\nDefaultAuthType None\nWebInterface No\n"
        "LogLevel info\nDirtyCleanInterval 0\n<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    // Every writable directory lies in the temporary tree, while filters and data come from the
    // system's CUPS paths.
    std::ofstream(dir_ + "/conf/cups-files.conf") << "ServerRoot " << dir_ << "/conf\nServerKeychain " << dir_
        << "/conf/ssl\nCacheDir " << dir_ << "/cache\nStateDir " << dir_ << "/state\nRequestRoot " << dir_
        << "/spool\nTempDir " << dir_ << "/spool/tmp\nAccessLog " << dir_ << "/log/access_log\nErrorLog " << dir_
        << "/log/error_log\nPageLog " << dir_ << "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
        "FileDevice Yes\nSandboxing Relaxed\nSystemGroup root\n";
}

PrivateCupsd::~PrivateCupsd() {
    Stop();
    if (!dir_.empty()) Run({"rm", "-rf", dir_});
}

bool PrivateCupsd::Start() {
    // Already running, so it is not spawned again.
    if (pid_ > 0) return true;
    const std::string conf = dir_ + "/conf/cupsd.conf", files = dir_ + "/conf/cups-files.conf";
    // -f keeps cupsd in the foreground, so `pid_` is the daemon itself and Stop can reap it; -c
    // and -s name the two configuration files.
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "cupsd", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // Start succeeds only once the socket file exists, within WaitUntil's default bound.
    return WaitUntil([&] {
        struct stat st;
        return stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    });
}

void PrivateCupsd::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM comes first; SIGKILL follows only if the process has not been reaped within the
    // bound.
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // Removing the socket makes a later Start wait for the new socket rather than see the stale
    // one.
    unlink(socket_.c_str());
}

CupsProxy::CupsProxy(int receiveBuffer, bool domainSocket) {
    const char* server = std::getenv("CUPS_SERVER");
    upstream_ = server ? server : "";
    // rfind('/', 0) == 0 means the value starts with '/', that is, it is an absolute socket path.
    EXPECT_EQ(upstream_.rfind('/', 0), 0u) << "CUPS_SERVER must name the cupsd's domain socket";
    if (domainSocket) {
        char dir[] = "/tmp/cups-proxy-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        socketDir_ = dir;
        socketPath_ = socketDir_ + "/cups.sock";
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        // Zero-initialisation plus the size minus 1 keeps the path NUL-terminated; longer paths
        // are truncated.
        std::strncpy(ua.sun_path, socketPath_.c_str(), sizeof ua.sun_path - 1);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
        EXPECT_EQ(listen(listen_, 16), 0);
        thread_ = std::thread([this] { Run(); });
        return;
    }
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Accepted connections take the listener's buffer size.
    if (receiveBuffer > 0) setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 16), 0);
    // Binding port 0 lets the kernel pick a free port, which is read back here.
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

CupsProxy::~CupsProxy() {
    // The thread checks `stop_` each round, and poll waits at most 20 ms, so join returns soon
    // after.
    stop_ = true;
    thread_.join();
    close(listen_);
    if (!socketPath_.empty()) {
        unlink(socketPath_.c_str());
        rmdir(socketDir_.c_str());
    }
}

void CupsProxy::Run() {
    using Clock = std::chrono::steady_clock;
    struct Pair {
        int client, server;
        RequestReader requests{};
        // `answerFault` stays set until the answer's head passes, and is cleared when the body is
        // deferred.
        std::optional<Fault> answerFault{};   // armed for the answer to the request seen last
        bool answerHeadPassed = false;
        std::string late{};                   // a slow answer's body, sent at `lateAt`
        Clock::time_point lateAt{};
    };
    std::vector<Pair> pairs;
    std::vector<int> held;   // accepted while silent
    auto closePair = [](Pair& p) {
        close(p.client);
        close(p.server);
    };
    auto pairWithUpstream = [&](int c) {
        const int u = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        std::strncpy(ua.sun_path, upstream_.c_str(), sizeof ua.sun_path - 1);
        if (connect(u, reinterpret_cast<sockaddr*>(&ua), sizeof ua) == 0) {
            pairs.push_back({c, u});
        } else {
            close(c);
            close(u);
        }
    };
    while (!stop_) {
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        // Read once so the whole round acts on one value.
        const bool silent = silent_;
        if (!silent) {
            // Leaving silence resets `unread_` and connects the held clients upstream.
            unread_ = 0;
            for (int c : held) pairWithUpstream(c);
            held.clear();
        } else {
            // While silent, sums the bytes queued unread on client sockets; `unread_` keeps the
            // largest sum seen.
            size_t waiting = 0;
            for (const Pair& p : pairs) {
                int n = 0;
                if (ioctl(p.client, FIONREAD, &n) == 0 && n > 0) waiting += static_cast<size_t>(n);
            }
            if (waiting > unread_) unread_ = waiting;
        }
        const size_t polled = silent ? 0 : pairs.size();   // pairs accepted below wait for the next round
        if (!silent) {
            // While a slow answer is held back, what cupsd sends after it waits in the kernel.
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                // Pair i's client is fds[1+2i] and its server is fds[2+2i].
                fds.push_back({p.server, static_cast<short>(p.late.empty() ? POLLIN : 0), 0});
            }
        }
        if (poll(fds.data(), fds.size(), 20) < 0) continue;   // none ready: a held answer may be due
        if (fds[0].revents & POLLIN) {
            const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // Accepted while silent: held, with no upstream connection yet.
            if (c >= 0 && silent) {
                held.push_back(c);
            } else if (c >= 0) {
                pairWithUpstream(c);
            }
        }
        if (silent) continue;
        // `kept` starts with the pairs added this round, which have no poll entries; the polled
        // pairs that survive are appended after them.
        std::vector<Pair> kept(pairs.begin() + static_cast<std::ptrdiff_t>(polled), pairs.end());
        for (size_t i = 0; i < polled; ++i) {
            bool open = true;
            Pair& slow = pairs[i];
            // A due body is sent before anything else; a short send closes the pair.
            if (!slow.late.empty() && Clock::now() >= slow.lateAt) {
                open = send(slow.client, slow.late.data(), slow.late.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(slow.late.size());
                slow.late.clear();
            }
            for (int side = 0; side < 2 && open; ++side) {
                // The server side waits while a body is still pending, so later answer bytes
                // cannot overtake it.
                if (side == 1 && !slow.late.empty()) continue;
                if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = side == 0 ? pairs[i].client : pairs[i].server;
                const int to = side == 0 ? pairs[i].server : pairs[i].client;
                char buf[16384];
                const ssize_t n = read(from, buf, sizeof buf);
                // End of stream or an error on either side closes both sockets.
                if (n <= 0) {
                    open = false;
                    break;
                }
                Pair& p = pairs[i];
                size_t pass = static_cast<size_t>(n);
                if (side == 0) {
                    int op = p.requests.Feed(buf, pass);
                    // Fires only when the operation equals the armed one, and resets it to 0 so
                    // just one request is hit. For example, after InjectNext(2,
                    // Fault::CutRequest), the first request with operation 2 closes its
                    // connection.
                    if (op != 0 && faultOp_.compare_exchange_strong(op, 0)) {
                        // The request buffer is dropped unforwarded; `faults_` counts every fault
                        // that fires.
                        if (fault_ == Fault::CutRequest) {
                            ++faults_;
                            open = false;
                            break;
                        }
                        p.answerFault = fault_.load();
                        p.answerHeadPassed = false;
                    }
                } else if (p.answerFault) {
                    // Only the interim responses and the final head may pass; the rest is the
                    // body.
                    pass = BytesBeforeBody(buf, pass, p.answerHeadPassed);
                }
                open = send(to, buf, pass, MSG_NOSIGNAL) == static_cast<ssize_t>(pass);
                if (pass == static_cast<size_t>(n) || !open) continue;
                // What is left is the answer's body.
                ++faults_;
                // A cut answer closes the connection after the head, so the body never arrives.
                if (*p.answerFault == Fault::CutAnswer) {
                    open = false;
                    break;
                }
                p.answerFault.reset();
                // A slow answer keeps the rest of this read and sends it after kSlowAnswer. With
                // `answerFault` cleared, later reads of the answer pass straight through.
                p.late.assign(buf + pass, static_cast<size_t>(n) - pass);
                p.lateAt = Clock::now() + kSlowAnswer;
            }
            if (open) kept.push_back(pairs[i]);
            else closePair(pairs[i]);
        }
        pairs.swap(kept);
    }
    for (Pair& p : pairs) closePair(p);
    for (int fd : held) close(fd);
}

void CupsProxy::InjectNext(int op, Fault fault) {
    // The fault is stored before the operation, so a request matching `faultOp_` loads the fault
    // from this call.
    fault_ = fault;
    faultOp_ = op;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        // After the deadline the predicate gets one last check, so a state reached at the very end
        // still counts.
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace CupsFixture
