// docrelay_local_print: prints page images on a local CUPS queue through docrelay itself, playing the
// remote print server over the loopback channel library.
//   docrelay_local_print DOCRELAY LIBRARY QUEUE FILE...
// Each FILE is one page (PNG, JPEG, TIFF, BMP ...). docrelay runs with its logs and settings in a private
// folder and CUPS_SERVER as given; the program waits (bounded) for the document's final state, says
// where a cups-pdf queue put the PDF, and stops docrelay.
#include <dirent.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetProtocol.h"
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s DOCRELAY LIBRARY QUEUE FILE...\n", argv[0]);
        return 2;
    }
    const std::string docrelay = argv[1], library = argv[2], queue = argv[3];
    std::vector<std::string> pages;
    for (int i = 4; i < argc; ++i) {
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
    const std::string pdfDir = std::string(pw ? pw->pw_dir : "") + "/PDF";
    const std::set<std::string> pdfBefore = Files(pdfDir);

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
                NET_START_DOCUMENT start;
                start.VirtDocID = 1;
                start.PrinterID = *printerId;
                start.Copies = 1;
                start.PaperWidth = 2100;
                start.PaperLength = 2970;
                VariableDataWriter name;
                name.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"local"});
                conn.Send(cmdStartDocument, 0, EncodeStartDocument(start, 0x77, name.Finish()));
                for (size_t i = 0; i < pages.size(); ++i) {
                    VariableDataWriter w;
                    w.AddItem(NET_ITEM_PAGE_IMAGE, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pages[i].data()), pages[i].size()));
                    conn.Send(cmdPrintPage, 0, EncodePrintPage(1, uint32_t(i + 1), w.Finish()));
                }
                conn.Send(cmdEndDocument, 0, EncodeEndDocument({1, uint32_t(pages.size())}));
                uint32_t printed = 0;
                const auto end = std::chrono::steady_clock::now() + 120s;
                while (std::chrono::steady_clock::now() < end) {
                    auto p = conn.Recv(10s);
                    if (!p)
                        continue;
                    if (p->cmd == cmdPrintStatistic && p->payload.size() >= 12)
                        printed = GetLE32(p->payload.data() + 8);
                    if (p->cmd == cmdJobControl && p->payload.size() >= 8) {
                        const uint32_t command = GetLE32(p->payload.data() + 4);
                        if (command == JobControl_Completed || command == JobControl_Cancel) {
                            outcome = std::string(command == JobControl_Completed ? "completed" : "cancelled") + ", " +
                                      std::to_string(printed) + " page(s) printed";
                            result = command == JobControl_Completed ? 0 : 1;
                            break;
                        }
                    }
                }
            }
        }
        conn.Close();
    }
    std::printf("docrelay_local_print: %s on \"%s\"\n", outcome.c_str(), queue.c_str());
    if (result == 0)
        for (int i = 0; i < 40; ++i) {
            std::string found;
            for (const auto& f : Files(pdfDir))
                if (!pdfBefore.count(f))
                    found = pdfDir + "/" + f;
            if (!found.empty()) {
                std::printf("docrelay_local_print: the PDF is %s\n", found.c_str());
                break;
            }
            std::this_thread::sleep_for(250ms);
        }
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
