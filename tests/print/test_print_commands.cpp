// The README's print commands as a user runs them, each test on print services of its own (a fresh folder,
// two free loopback ports, the real cupsd): scripts/run-local.sh --print (what scripts/run.sh --print runs
// once built) from another folder and twice at once, the virtual printer's jobs found by their own number,
// and scripts/services-up.sh / services-down.sh: what they need, what a failed or slow start does, and what
// a stop leaves.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "local_print_support.h"
#include "log_test_support.h"
#include "page_image_fixtures.h"
#include "pwg_reader.h"

namespace {

using namespace local_print_test;

// A loopback port that was free a moment ago.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&at), &size), 0);
    close(s);
    return ntohs(at.sin_port);
}

// The processes whose command line holds `text` (the services of a folder name it in theirs).
std::vector<std::string> ProcessesNaming(const std::string& text)
{
    std::vector<std::string> found;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::to_string(getpid()) == e->d_name)
                continue;
            std::string line = ReadBytes(std::string("/proc/") + e->d_name + "/cmdline");
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (line.find(text) != std::string::npos && line.find("sh -c") == std::string::npos)
                found.push_back(std::string(e->d_name) + ": " + line);
        }
        closedir(d);
    }
    return found;
}

// cups-pdf configurations in /etc/cups that send PDFs into `state`.
std::vector<std::string> PdfConfigurationsOf(const std::string& state)
{
    std::vector<std::string> found;
    for (const std::string& name : ListNames("/etc/cups"))
        if (name.rfind("cups-pdf-", 0) == 0 && ReadBytes("/etc/cups/" + name).find("Out " + state + "/pdf-out\n") != std::string::npos)
            found.push_back(name);
    return found;
}

// A folder for print services and two ports; the services it holds are stopped at the end.
struct FreshServices {
    TempDir root;
    std::string state = root / "state";
    int cups = FreePort(), ippeve = FreePort();
    FreshServices()
    {
        // A cupsd of root's runs its backends as lp, which passes through to the folder's spool.
        chmod(root.path().c_str(), 0755);
        EXPECT_NE(cups, ippeve);
    }
    ~FreshServices() { RunCommand(ServicesEnv() + "sh '" SCRIPTS_DIR "/services-down.sh'"); }
    std::string ServicesEnv() const
    {
        return "SERVICES_STATE='" + state + "' SERVICES_CUPS_PORT=" + std::to_string(cups) + " SERVICES_IPPEVE_PORT=" + std::to_string(ippeve) + " ";
    }
    // scripts/run-local.sh --print as scripts/run.sh runs it once built, in the folder `from`.
    std::string Print(const std::string& from, const std::string& queue) const
    {
        return "cd '" + from + "' && PRINT_SERVICES_STATE='" + state + "' PRINT_CUPS_PORT=" + std::to_string(cups) +
               " PRINT_IPPEVE_PORT=" + std::to_string(ippeve) + " PRINT_QUEUE=" + queue + " BUILD_DIR='" BUILD_DIR
               "' VERBOSE=0 sh '" SCRIPTS_DIR "/run-local.sh' --print";
    }
};

// Page `n` of `of`: a bar across the top whose length is n/(of+1) of the page's width, and a line the whole
// width at the bottom, by which the bar is measured on paper.
std::string NumberedPage(int n, int of)
{
    QImage image(620, 877, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, 620 * n / (of + 1), 80, Qt::black);
    p.fillRect(0, 857, 620, 20, Qt::black);
    p.end();
    return WithoutResolution(fixtures::Encode(image, "PNG"));
}

// The number a printed NumberedPage shows, from its dark parts' extents in the upper and lower halves.
template <class Box>
int NumberShown(Box upper, Box lower, int of)
{
    if (lower.right <= lower.left)
        return 0;
    return int(std::lround(double(upper.right - upper.left + 1) / double(lower.right - lower.left + 1) * (of + 1)));
}

int NumberOnPdf(const std::string& pdf, int of)
{
    TempDir render;
    const auto r = Render(pdf, render.path(), 50);
    if (!r)
        return -1;
    struct Box {
        int left = 1 << 20, right = -1;
    } upper, lower;
    for (int y = 0; y < r->height; ++y)
        for (int x = 0; x < r->width; ++x)
            if (r->Dark(x, y)) {
                Box& b = y < r->height / 2 ? upper : lower;
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
            }
    return NumberShown(upper, lower, of);
}

int NumberOnRaster(const std::string& pwg, int of)
{
    const auto pages = PwgReader::ReadFile(pwg);
    if (pages.empty())
        return -1;
    const PwgReader::Page& p = pages.front();
    return NumberShown(PwgReader::DarkBox(p, 0, 0, int(p.width), int(p.height / 2)),
                       PwgReader::DarkBox(p, 0, int(p.height / 2), int(p.width), int(p.height)), of);
}

// Lines "NAME: completed ..." and the printed file named after them, in the order of the output.
std::vector<std::pair<std::string, std::string>> Printed(const std::string& output, const std::string& said)
{
    std::vector<std::pair<std::string, std::string>> printed;
    const std::regex line("docrelay_local_print: ([^\n]+): completed, 1 page\\(s\\) printed on \"[^\"]+\"\ndocrelay_local_print: " + said + " ([^\n]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        printed.emplace_back((*it)[1], (*it)[2]);
    return printed;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Two calls at once, with the services down, each from a folder of its own and naming its files as they lie
// there: each starts, or waits for, the one set of services of the folder, prints its own three files and
// is told its own PDFs, each named after its file. Each call's logs are its own. A stop named with a
// trailing slash stops them all and leaves no configuration in /etc/cups.
TEST(PrintCommands, TwoCallsAtOnceFromTheirOwnFoldersEachGetTheirOwnPdfs)
{
    FreshServices services;
    constexpr int kPages = 6;
    TempDir first, second;
    std::string calls[2];
    for (int call = 0; call < 2; ++call) {
        const TempDir& folder = call == 0 ? first : second;
        calls[call] = services.Print(folder.path(), "PDF");
        for (int i = 0; i < 3; ++i) {
            const int n = call * 3 + i + 1;
            const std::string name = "page " + std::to_string(n) + ".png";
            WriteText(folder / name, NumberedPage(n, kPages));
            calls[call] += " '" + name + "'";
        }
    }
    auto other = std::async(std::launch::async, [&] { return RunCommand(calls[1]); });
    const Ran one = RunCommand(calls[0]);
    const Ran two = other.get();
    std::set<std::string> pdfs;
    for (const Ran* ran : {&one, &two}) {
        EXPECT_EQ(ran->status, 0) << ran->output;
        const auto printed = Printed(ran->output, "the PDF is");
        EXPECT_EQ(printed.size(), 3u) << ran->output;
        for (const auto& [file, pdf] : printed) {
            SCOPED_TRACE(file + " -> " + pdf);
            pdfs.insert(pdf);
            const int n = std::atoi(file.c_str() + 5);
            EXPECT_EQ(FileName(pdf).rfind("page " + std::to_string(n) + "-job_", 0), 0u);
            EXPECT_EQ(NumberOnPdf(pdf, kPages), n);
        }
    }
    EXPECT_EQ(pdfs.size(), 6u);
    EXPECT_EQ(ProcessesNaming(services.state + "/cups/conf/cupsd.conf").size(), 1u);
    std::vector<std::string> logs = ListNames(services.state + "/print-logs");
    ASSERT_EQ(logs.size(), 2u);
    for (const std::string& log : logs)
        EXPECT_FALSE(ListNames(services.state + "/print-logs/" + log + "/logs").empty()) << log;

    const Ran down = RunCommand("SERVICES_STATE='" + services.state + "/' sh '" SCRIPTS_DIR "/services-down.sh'");
    EXPECT_EQ(down.status, 0) << down.output;
    EXPECT_EQ(ProcessesNaming(services.state), std::vector<std::string>{});
    EXPECT_EQ(PdfConfigurationsOf(services.state), std::vector<std::string>{});
    for (const std::string& pdf : pdfs)
        EXPECT_TRUE(std::filesystem::exists(pdf)) << pdf;
}

// Twelve files on the virtual printer, six by each of two calls at once, whose job numbers gain a digit on
// the way: each file is told the copy of its own job, named after it.
TEST(PrintCommands, EachFileIsToldItsOwnJobOfTheVirtualPrinter)
{
    FreshServices services;
    constexpr int kPages = 12;
    TempDir first, second;
    std::string calls[2];
    for (int call = 0; call < 2; ++call) {
        const TempDir& folder = call == 0 ? first : second;
        calls[call] = services.Print(folder.path(), "Sim");
        for (int n = call * 6 + 1; n <= call * 6 + 6; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.png", n);
            WriteText(folder / name, NumberedPage(n, kPages));
            calls[call] += std::string(" ") + name;
        }
    }
    auto other = std::async(std::launch::async, [&] { return RunCommand(calls[1]); });
    const Ran one = RunCommand(calls[0]);
    const Ran two = other.get();
    std::set<std::string> copies;
    for (const Ran* ran : {&one, &two}) {
        EXPECT_EQ(ran->status, 0) << ran->output;
        const auto printed = Printed(ran->output, "the virtual printer kept it as");
        EXPECT_EQ(printed.size(), 6u) << ran->output;
        for (const auto& [file, copy] : printed) {
            SCOPED_TRACE(file + " -> " + copy);
            copies.insert(copy);
            EXPECT_EQ(FileName(copy).rfind(file.substr(0, 3) + "-job_", 0), 0u);
            EXPECT_EQ(NumberOnRaster(copy, kPages), std::atoi(file.c_str() + 1));
        }
    }
    EXPECT_EQ(copies.size(), size_t(kPages));
}

// What the services need that only root has is said at once, in one line, and nothing is started. Run as an
// ordinary user (nobody) with Debian's user PATH, which has no cupsd.
TEST(ServicesCommands, AStartWithoutRootIsRefusedAtOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the script as another user";
    TempDir root;
    chmod(root.path().c_str(), 0777);
    const std::string state = root / "state";
    // The checkout may sit in a folder only root can enter (a clone in a mktemp folder): nobody runs a copy.
    const std::string scripts = root / "scripts";
    ASSERT_EQ(RunCommand("cp -R '" SCRIPTS_DIR "' '" + scripts + "' && chmod -R a+rX '" + scripts + "'").status, 0);
    const Ran ran = RunCommand("env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/games HOME=/nonexistent SERVICES_STATE='" + state +
                               "' SERVICES_CUPS_PORT=" + std::to_string(FreePort()) + " SERVICES_IPPEVE_PORT=" +
                               std::to_string(FreePort()) + " setpriv --reuid=65534 --regid=65534 --clear-groups sh '" + scripts +
                               "/services-up.sh'");
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
    EXPECT_NE(ran.output.find("services-up: needs root"), std::string::npos) << ran.output;
    EXPECT_EQ(ProcessesNaming(state), std::vector<std::string>{});
}

// The virtual printer cannot listen (another program holds its port): the start says which service did not
// come up, as soon as it ended, and stops what it had started.
TEST(ServicesCommands, AFailedStartNamesTheServiceAndStopsWhatItStarted)
{
    FreshServices services;
    std::vector<int> held;
    for (int family : {AF_INET, AF_INET6}) {
        const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        int rc = -1;
        if (family == AF_INET) {
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            at.sin_port = htons(uint16_t(services.ippeve));
            rc = bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        } else {
            sockaddr_in6 at{};
            at.sin6_family = AF_INET6;
            at.sin6_addr = in6addr_loopback;
            at.sin6_port = htons(uint16_t(services.ippeve));
            rc = bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        }
        if (rc == 0 && listen(s, 4) == 0)
            held.push_back(s);
        else
            close(s);
    }
    ASSERT_FALSE(held.empty());
    const Ran ran = RunCommand(services.ServicesEnv() + "sh '" SCRIPTS_DIR "/services-up.sh'");
    for (int s : held)
        close(s);
    EXPECT_NE(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("services-up: ippeveprinter (the virtual printer on port " + std::to_string(services.ippeve) + ") ended without coming up"),
              std::string::npos)
        << ran.output;
    EXPECT_EQ(ProcessesNaming(services.state), std::vector<std::string>{});
    EXPECT_EQ(PdfConfigurationsOf(services.state), std::vector<std::string>{});
}

// A start that takes longer than a quiet machine's (cupsd 15 s late, as on a machine under a heavy load) is
// waited for.
TEST(ServicesCommands, ASlowStartIsWaitedFor)
{
    FreshServices services;
    TempDir bin;
    WriteText(bin / "cupsd", "#!/bin/sh\nsleep 15\nexec /usr/sbin/cupsd \"$@\"\n");
    chmod((bin / "cupsd").c_str(), 0755);
    const Ran ran = RunCommand("PATH='" + bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin' " + services.ServicesEnv() + "sh '" SCRIPTS_DIR
                               "/services-up.sh'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("queues: PDF Sim"), std::string::npos) << ran.output;
}

}  // namespace
