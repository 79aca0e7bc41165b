// docrelay started as a session manager starts it, under the loopback channel library with one user
// session open, and stopped the way one stops it: a second docrelay asked to /exit.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include "NetProtocol.h"
#include "cups_fixture.h"
#include "decoder_helpers_left.h"
#include "docrelay_process.h"
#include "print_server_peer.h"

// Whether the memory docrelay is seen to take is its own: AddressSanitizer keeps freed memory in
// quarantine (256 MiB by default) and ThreadSanitizer adds shadow and history for every thread, so
// under either the figures measure the sanitizer. Bounds on them are checked in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryFiguresAreDocrelays = false;
#else
inline constexpr bool kMemoryFiguresAreDocrelays = true;
#endif

class DocrelayInSession : public DocrelayProcess {
protected:
    // Starts docrelay (`extra` and `settings` as for Spawn) and opens session `guid`; returns once
    // its print listener is known.
    void StartInSession(const char* guid, const std::vector<std::string>& extra = {},
                        const std::string& settings = "[docrelay]\nLogLevel=4\n")
    {
        std::vector<std::string> env{std::string(vantler_loopback::kControlEnv) + "=" + broker.ControlPath()};
        env.insert(env.end(), extra.begin(), extra.end());
        Spawn({}, VANTLERAPI_LIB, env, settings);
        ASSERT_TRUE(broker.WaitReady(std::chrono::seconds(10))) << Log();
        broker.OpenSession(guid, 5, "user", "maria", "CORP");
        auto at = broker.WaitListen(guid, std::chrono::seconds(10));
        ASSERT_TRUE(at) << Log();
        listen = *at;
    }

    // StartInSession printing to the test services' CUPS server, with `extra` besides.
    void StartWithCups(const char* guid, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env{"CUPS_SERVER=" + Env("CUPS_SERVER")};
        env.insert(env.end(), extra.begin(), extra.end());
        StartInSession(guid, env);
    }

    // A test's end: docrelay, when it still runs, stops through /exit.
    void StopAtEnd()
    {
        if (pid > 0) {
            EXPECT_EQ(StopThroughExit(std::chrono::seconds(30)), 0) << Log();
        }
    }

    // After a page that failed: the next document, of `page` alone, prints on "Sim" from the same docrelay,
    // and nothing of a decode is left. Call it inside ASSERT_NO_FATAL_FAILURE.
    template <class Session>
    void ExpectTheNextDocumentPrints(Session& s, uint32_t virt, const std::string& page, pid_t docrelay)
    {
        ASSERT_TRUE(s.Document(virt, printers["Sim"], {page}));
        const auto final = s.Final(virt, kSanitizerSlowdown * std::chrono::seconds(120));
        ASSERT_TRUE(final) << Log();
        EXPECT_EQ(final->first, JobControl_Completed) << Log();
        EXPECT_EQ(s.Statistic(virt), 1u);
        EXPECT_EQ(pid, docrelay);
        EXPECT_EQ(::kill(docrelay, 0), 0) << "docrelay is gone";
        ExpectNoDecodeLeftBehind(docrelay);
    }

    // Asks the running docrelay to exit: its exit status, none when it has not ended within `limit`
    // (it is then killed with the fixture).
    std::optional<int> StopThroughExit(std::chrono::milliseconds limit)
    {
        if (pid <= 0)
            return std::nullopt;
        const pid_t stopper = Spawn({"/exit"}, VANTLERAPI_LIB);
        EXPECT_EQ(WaitExit(stopper, std::chrono::seconds(10)), 0);
        auto code = WaitExit(pid, limit);
        if (code)
            pid = -1;
        return code;
    }

    // A print-server session (printpeer::Session) with the printer list read; `names` must all be listed.
    template <class Session>
    void OpenPrinters(Session& s, const std::vector<std::string>& names)
    {
        ASSERT_TRUE(s.Open(listen)) << Log();
        ASSERT_TRUE(WaitUntil(
            [&] {
                printers = s.Printers();
                return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return printers.count(n) > 0; });
            },
            kSanitizerSlowdown * std::chrono::seconds(20)))
            << Log();
    }

    print_server_peer::Broker broker;
    print_server_peer::ListenInfo listen;
    std::map<std::string, uint32_t> printers;
};
