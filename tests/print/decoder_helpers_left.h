// What a page's decode may leave behind in docrelay, read from /proc: once its document has ended and its
// pages are freed, no page memory file is mapped or open, and at most one decoder helper waits (the one
// started ahead for the next document), holding no page memory file.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "docrelay_proc.h"
#include "log_test_support.h"

inline void ExpectNoDecodeLeftBehind(pid_t docrelay)
{
    using namespace std::chrono_literals;
    // A helper ended after its page takes a moment to go, and one let go a moment to give its page back.
    auto onlyOneWaiting = [&] {
        const std::vector<pid_t> children = docrelay_proc::Children(docrelay);
        return children.size() <= 1 && std::all_of(children.begin(), children.end(), [](pid_t child) {
                   return docrelay_proc::MemoryFileDescriptors(child) == 0;
               });
    };
    EXPECT_TRUE(WaitUntil(onlyOneWaiting, 10s)) << "helpers left, or a waiting one holds a page";
    EXPECT_TRUE(WaitUntil([&] { return docrelay_proc::MemoryFileMappings(docrelay) == 0; }, 10s)) << "page file mappings left";
    EXPECT_EQ(docrelay_proc::MemoryFileDescriptors(docrelay), 0u);
}
