// Document store: root and folder names, page files, the copy passes, invalid calls, the prefetch and
// its cancellation when a document is dropped, documents of one millisecond, and the start-up sweep
// beside a second running instance.
#include "FileStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "IqxException.h"
#include "log_test_support.h"
#include "page_image_fixtures.h"
#include "recording_logger.h"

namespace fs = std::filesystem;
using namespace fixtures;

namespace {

// Points the user's runtime folder at a private temporary one for the life of a test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        m_temp = m_runtime.path() + "/docrelay";
    }
    void TearDown() override
    {
        if (m_saved)
            ::setenv("XDG_RUNTIME_DIR", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    struct Doc {
        uint32_t id = 0;
        PageEventPtr event;
        std::shared_ptr<EVENT_ENDDOC> endDoc = std::make_shared<EVENT_ENDDOC>();
    };
    Doc Create(CFileStorage& store, uint32_t copies = 1, const char* name = nullptr)
    {
        Doc d;
        EXPECT_TRUE(store.CreateDocument(name, d.id, d.event, d.endDoc, copies));
        return d;
    }
    static void SetTotal(Doc& d, uint32_t total)
    {
        std::lock_guard lock(d.endDoc->mutex);
        d.endDoc->TotalPages = total;
    }
    static std::string Page(int w = 4, int h = 4) { return Encode(Colour(w, h), "png"); }
    static bool Add(CFileStorage& store, uint32_t id, const std::string& bytes)
    {
        return store.AddPage(id, bytes.data(), uint32_t(bytes.size()));
    }
    // The page numbers GetNextPage hands out until it has none.
    static std::vector<uint32_t> Drain(CFileStorage& store, uint32_t id)
    {
        std::vector<uint32_t> numbers;
        for (int guard = 0; guard < 100; ++guard) {
            PageBitmapPtr page;
            const uint32_t r = store.GetNextPage(id, page);
            if (r != CFileStorage::S_OK) {
                EXPECT_EQ(r, CFileStorage::S_FALSE);
                break;
            }
            numbers.push_back(page->pageNumber);
        }
        return numbers;
    }
    static std::vector<std::string> Entries(const std::string& dir)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_runtime;
    std::string m_temp;
    std::optional<std::string> m_saved;
    RecordingLogger m_log;
};

TEST_F(StoreTest, RootFolderLivesWithTheStore)
{
    std::string root;
    {
        CFileStorage store;
        root = store.RootPath();
        const std::regex form(std::regex_replace(m_temp, std::regex(R"([\[\]\\.])"), R"(\$&)") +
                              R"(/Merrowind-docrelay\[)" + std::to_string(::getpid()) +
                              R"(\]-\d{4}-\d{2}-\d{2}-\d{6}\.\d{3})");
        EXPECT_TRUE(std::regex_match(root, form)) << root;
        struct stat st {};
        ASSERT_EQ(::stat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        Doc d = Create(store);
        ASSERT_TRUE(Add(store, d.id, Page()));
    }
    EXPECT_FALSE(fs::exists(root));
}

// Pages never go to a folder that others can read: then there is no store at all.
TEST_F(StoreTest, NoPrivateFolderThrows)
{
    ASSERT_EQ(::mkdir(m_temp.c_str(), 0755), 0);
    EXPECT_THROW(CFileStorage store, iqxlib::CIqxException);
}

TEST_F(StoreTest, PageFilesHoldTheBytesAsReceived)
{
    CFileStorage store;
    Doc d = Create(store, 1, "report");
    ASSERT_EQ(d.id + 1, CFileStorage::GetNextId() /* taken by this call */);
    const auto folders = Entries(store.RootPath());
    std::string folder;
    for (const auto& f : folders)
        if (f.size() > 7 && f.compare(f.size() - 7, 7, "_report") == 0)
            folder = store.RootPath() + "/" + f;
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::regex_match(fs::path(folder).filename().string(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}-\d{6}\.\d{3}_report)")));

    std::string bytes = Page();
    bytes.append("\0trailing\xff", 10);
    ASSERT_TRUE(Add(store, d.id, bytes));
    EXPECT_EQ(ReadBytes(folder + "/001.dat"), bytes);
    for (int i = 2; i <= 1000; ++i)
        ASSERT_TRUE(Add(store, d.id, "x"));
    EXPECT_TRUE(fs::exists(folder + "/999.dat"));
    EXPECT_TRUE(fs::exists(folder + "/1000.dat"));
    EXPECT_FALSE(fs::exists(folder + "/0001.dat"));

    EXPECT_TRUE(store.DeleteDocument(d.id));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(StoreTest, CopyPasses)
{
    struct Case {
        const char* what;
        uint32_t copies;
        int pages;
        std::optional<uint32_t> total;
        std::vector<uint32_t> order;
    };
    const Case cases[] = {
        {"3 copies of 2 pages", 3, 2, 2, {1, 2, 1, 2, 1, 2}},
        {"2 copies, total not known yet", 2, 2, std::nullopt, {1, 2}},
        {"2 copies, total smaller than handed out", 2, 3, 2, {1, 2, 3}},
        {"2 copies, total larger than stored so far", 2, 2, 3, {1, 2}},
        {"one copy", 1, 2, 2, {1, 2}},
        {"2 copies of nothing", 2, 0, 0, {}},
    };
    CFileStorage store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d = Create(store, c.copies);
        for (int i = 0; i < c.pages; ++i)
            ASSERT_TRUE(Add(store, d.id, Page(3 + i, 3)));
        EXPECT_EQ(d.event->IsSet(), c.pages > 0);
        if (c.total)
            SetTotal(d, *c.total);
        EXPECT_EQ(Drain(store, d.id), c.order);
        EXPECT_FALSE(d.event->IsSet()) << "an empty queue resets the page-added event";
        EXPECT_TRUE(store.DeleteDocument(d.id));
    }
}

// Copies wait for the announced total: a pass starts once the end message has come and the whole first
// pass is out, and the pages of a pass are the files of the first one.
TEST_F(StoreTest, CopyPassStartsWhenTotalArrives)
{
    CFileStorage store;
    Doc d = Create(store, 2);
    ASSERT_TRUE(Add(store, d.id, Page(5, 5)));
    EXPECT_EQ(Drain(store, d.id), std::vector<uint32_t>({1}));
    ASSERT_TRUE(Add(store, d.id, Page(6, 6)));
    EXPECT_TRUE(d.event->IsSet());
    EXPECT_EQ(Drain(store, d.id), std::vector<uint32_t>({2}));
    SetTotal(d, 2);
    PageBitmapPtr page;
    ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
    EXPECT_EQ(page->pageNumber, 1u);
    EXPECT_EQ(page->header.biWidth, 5);
    ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
    EXPECT_EQ(page->header.biWidth, 6);
    EXPECT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_FALSE);
    EXPECT_EQ(m_log.CountContaining("(382)Document copy<1>"), 1u);
}

TEST_F(StoreTest, InvalidCalls)
{
    CFileStorage store;
    const auto before = Entries(store.RootPath());
    uint32_t id = 0;
    PageEventPtr event;
    auto endDoc = std::make_shared<EVENT_ENDDOC>();
    EXPECT_FALSE(store.CreateDocument(nullptr, id, event, endDoc, 0));
    EXPECT_FALSE(store.CreateDocument(nullptr, id, event, nullptr, 1));
    EXPECT_FALSE(store.CreateDocument("../../elsewhere", id, event, endDoc, 1));
    EXPECT_EQ(m_log.CountContaining("(149)Invalid parameter. Copies: 0"), 1u);
    EXPECT_EQ(Entries(store.RootPath()), before);
    EXPECT_FALSE(event);

    Doc d = Create(store);
    EXPECT_FALSE(store.AddPage(d.id, "x", 0));
    EXPECT_FALSE(store.AddPage(d.id, nullptr, 4));
    EXPECT_FALSE(Add(store, d.id + 1000, Page()));
    PageBitmapPtr page;
    EXPECT_EQ(store.GetNextPage(d.id + 1000, page), CFileStorage::E_FAIL);
    EXPECT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_FALSE);
    EXPECT_FALSE(store.DeleteDocument(d.id + 1000));
    EXPECT_FALSE(store.DeleteDirectory(nullptr));
    EXPECT_FALSE(store.DeleteDirectory(""));
    EXPECT_FALSE(page);

    // A page that does not decode is dropped; the next one still goes out.
    ASSERT_TRUE(Add(store, d.id, "not an image"));
    ASSERT_TRUE(Add(store, d.id, Page()));
    EXPECT_EQ(store.GetNextPage(d.id, page), CFileStorage::E_FAIL);
    EXPECT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
    EXPECT_EQ(page->pageNumber, 2u);
}

TEST_F(StoreTest, DeletingTheRootDropsEveryDocument)
{
    CFileStorage store;
    Doc a = Create(store), b = Create(store);
    ASSERT_TRUE(Add(store, a.id, Page()));
    EXPECT_TRUE(store.DeleteDirectory(store.RootPath().c_str()));
    PageBitmapPtr page;
    EXPECT_EQ(store.GetNextPage(a.id, page), CFileStorage::E_FAIL);
    EXPECT_FALSE(Add(store, b.id, Page()));
    EXPECT_FALSE(store.DeleteDocument(b.id));
}

// Documents created within one millisecond get folders of their own, and their pages stay apart.
TEST_F(StoreTest, DocumentsOfOneMillisecondStayApart)
{
    CFileStorage store;
    std::vector<Doc> docs;
    for (int i = 0; i < 40; ++i)
        docs.push_back(Create(store));
    for (size_t i = 0; i < docs.size(); ++i)
        ASSERT_TRUE(Add(store, docs[i].id, "page of document " + std::to_string(i)));
    const auto folders = Entries(store.RootPath());
    std::set<std::string> contents;
    for (const auto& f : folders) {
        if (f == ".docrelay.lock")
            continue;
        EXPECT_TRUE(std::regex_match(f, std::regex(R"(\d{4}-\d{2}-\d{2}-\d{6}\.\d{3})"))) << f;
        contents.insert(ReadBytes(store.RootPath() + "/" + f + "/001.dat"));
    }
    EXPECT_EQ(contents.size(), docs.size());
    for (size_t i = 1; i < docs.size(); ++i)
        EXPECT_EQ(docs[i].id, docs[i - 1].id + 1);
}

// The next page is decoded ahead; dropping the document cancels that decode, whether it is still
// queued or already running, and the folder still goes.
TEST_F(StoreTest, DeleteWhilePrefetchRuns)
{
    QImage big(4960, 7016, QImage::Format_RGB32);
    big.fill(qRgb(240, 240, 240));
    const std::string slow = Encode(big, "png");
    CFileStorage store;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Doc d = Create(store);
        ASSERT_TRUE(Add(store, d.id, Page()));
        ASSERT_TRUE(Add(store, d.id, slow));
        ASSERT_TRUE(Add(store, d.id, slow));
        PageBitmapPtr page;
        ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
        EXPECT_EQ(m_log.CountContaining("(438)Attempt start task to decode the next page: DocId = " + std::to_string(d.id) +
                                        ", Page = 2"),
                  1u);
        EXPECT_TRUE(store.DeleteDocument(d.id));
        EXPECT_EQ(m_log.CountContaining("(238)Document<Id: " + std::to_string(d.id) + "> contains unprinted pages. Page count: 2"), 1u);
        const std::string tag = "[DocId: " + std::to_string(d.id) + ", PageNum: 2,";
        size_t finished = 0, canceled = 0;
        for (const auto& l : m_log.Lines()) {
            if (l.text.find(tag) == std::string::npos || l.text.find("End. Result:") == std::string::npos)
                continue;
            finished += l.text.find("Result: 1") != std::string::npos;
            canceled += l.text.find("[CANCELED]") != std::string::npos;
        }
        EXPECT_EQ(finished, 0u) << "the decode of a dropped page ran to its end";
        EXPECT_LE(canceled, 1u);
        EXPECT_EQ(Entries(store.RootPath()), std::vector<std::string>({".docrelay.lock"}));
    }
}

// A decode started ahead is the page the next call hands out.
TEST_F(StoreTest, PrefetchedPageIsHandedOut)
{
    CFileStorage store;
    Doc d = Create(store);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Add(store, d.id, Page(10 + i, 2)));
    SetTotal(d, 3);
    for (int i = 0; i < 3; ++i) {
        PageBitmapPtr page;
        ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
        EXPECT_EQ(page->header.biWidth, 10 + i);
        EXPECT_EQ(page->documentId, d.id);
    }
    EXPECT_EQ(m_log.CountContaining("(399)Start waiting for decoding task to complete"), 2u);
}

TEST_F(StoreTest, SweepKeepsLiveRoots)
{
    ASSERT_EQ(::mkdir(m_temp.c_str(), 0700), 0);
    const std::string prefix = m_temp + "/Merrowind-docrelay[";
    // Left-overs of earlier runs: with and without a lock file, and a name full of pattern characters.
    fs::create_directories(prefix + "999999]-2020-01-01-000000.000/2020-01-01-000001.000");
    WriteText(prefix + "999999]-2020-01-01-000000.000/2020-01-01-000001.000/001.dat", "old");
    fs::create_directories(prefix + "1]-old");
    WriteText(prefix + "1]-old/.docrelay.lock", "");
    fs::create_directories(prefix + "*?]");
    // Kept: a file that matches, folders that do not, a link to a folder elsewhere.
    WriteText(prefix + "2]-a-file", "keep");
    fs::create_directories(m_temp + "/Merrowind-other[1]");
    fs::create_directories(m_temp + "/merrowind-docrelay[3]");
    TempDir outside;
    WriteText(outside / "precious", "keep");
    fs::create_directory_symlink(outside.path(), prefix + "4]-link");

    auto other = std::make_unique<CFileStorage>();   // a second instance of the same user, running
    Doc od = Create(*other);
    ASSERT_TRUE(Add(*other, od.id, Page()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    CFileStorage store;
    ASSERT_NE(store.RootPath(), other->RootPath());
    ASSERT_TRUE(store.RunTempCleanup());
    {
        // The sweep runs in the background; the store's own deletion waits for it, so run it again here
        // synchronously to look at its result.
        store.DeleteTempDirectories(m_temp);
    }
    const auto names = Entries(m_temp);
    const std::vector<std::string> expected = [&] {
        std::vector<std::string> v = {"Merrowind-docrelay[2]-a-file", "Merrowind-docrelay[4]-link", "Merrowind-other[1]",
                                      "merrowind-docrelay[3]", fs::path(store.RootPath()).filename().string(),
                                      fs::path(other->RootPath()).filename().string()};
        std::sort(v.begin(), v.end());
        return v;
    }();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadBytes(outside / "precious"), "keep");
    PageBitmapPtr page;
    EXPECT_EQ(other->GetNextPage(od.id, page), CFileStorage::S_OK) << "the other instance lost its pages";

    // Once that instance is gone its root is a left-over like any other.
    const std::string otherRoot = other->RootPath();
    other.reset();
    fs::create_directories(otherRoot);
    store.DeleteTempDirectories(m_temp);
    EXPECT_FALSE(fs::exists(otherRoot));
    EXPECT_TRUE(fs::exists(store.RootPath()));
}

// Feeding and draining from two threads: every page goes out once, in order.
TEST_F(StoreTest, FeedAndDrainConcurrently)
{
    CFileStorage store;
    Doc d = Create(store);
    constexpr uint32_t kPages = 40;
    std::thread feeder([&] {
        for (uint32_t i = 0; i < kPages; ++i)
            ASSERT_TRUE(Add(store, d.id, Page(2 + int(i % 5), 2)));
        SetTotal(d, kPages);
        d.event->Set();
    });
    std::vector<uint32_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < kPages && std::chrono::steady_clock::now() < deadline) {
        PageBitmapPtr page;
        const uint32_t r = store.GetNextPage(d.id, page);
        if (r == CFileStorage::S_OK)
            got.push_back(page->pageNumber);
        else
            d.event->Wait(100);
    }
    feeder.join();
    ASSERT_EQ(got.size(), kPages);
    for (uint32_t i = 0; i < kPages; ++i)
        EXPECT_EQ(got[i], i + 1);
}

// Decoded pages of all documents share one page memory. A 200 x 200 page at 32 bits takes 160000 bytes;
// the store below has room for one and a half of them.
class PageMemoryTest : public StoreTest {
protected:
    static constexpr uint64_t kPageBytes = 200 * 200 * 4;
    static std::string BigPage() { return Encode(Colour(200, 200), "png"); }
    static std::string SmallPage() { return Encode(Colour(10, 10), "png"); }

    // Waits, bounded, until the store has `n` decodes waiting for page memory.
    static bool WaitersReach(const CFileStorage& store, size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (store.PageMemory().Waiting() != n)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::yield();
        return true;
    }
    // GetNextPage on a thread of its own; its page stays with the future.
    static std::future<std::pair<uint32_t, PageBitmapPtr>> Ask(CFileStorage& store, uint32_t id)
    {
        return std::async(std::launch::async, [&store, id] {
            PageBitmapPtr page;
            const uint32_t r = store.GetNextPage(id, page);
            return std::pair{r, page};
        });
    }
    // A big page of `a` handed out and held in `held`, then a big page of `b` asked for.
    std::future<std::pair<uint32_t, PageBitmapPtr>> SecondWaits(CFileStorage& store, Doc& a, Doc& b, PageBitmapPtr& held)
    {
        EXPECT_TRUE(Add(store, a.id, BigPage()));
        EXPECT_TRUE(Add(store, b.id, BigPage()));
        EXPECT_EQ(store.GetNextPage(a.id, held), CFileStorage::S_OK);
        EXPECT_EQ(store.PageMemory().InUse(), kPageBytes);
        return Ask(store, b.id);
    }
};

// A page that does not fit beside the pages held by others waits until one of them goes, then goes out.
TEST_F(PageMemoryTest, PageWaitsForMemoryHeldByAnotherDocument)
{
    CFileStorage store(kPageBytes * 3 / 2);
    Doc a = Create(store), b = Create(store);
    PageBitmapPtr held;
    auto other = SecondWaits(store, a, b, held);
    ASSERT_TRUE(held);
    ASSERT_TRUE(WaitersReach(store, 1)) << "the second page did not wait for page memory";
    EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The store stays open meanwhile: the waiting document blocks no other.
    Doc c = Create(store);
    ASSERT_TRUE(Add(store, c.id, SmallPage()));
    EXPECT_TRUE(store.DeleteDocument(c.id));
    PageBitmapPtr none;
    EXPECT_EQ(store.GetNextPage(a.id, none), CFileStorage::S_FALSE);

    held.reset();
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [result, page] = other.get();
    EXPECT_EQ(result, CFileStorage::S_OK);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->documentId, b.id);
    EXPECT_EQ(store.PageMemory().InUse(), kPageBytes);
    page.reset();
    EXPECT_EQ(store.PageMemory().InUse(), 0u) << "a bitmap gives its page memory back when it goes";
    EXPECT_EQ(m_log.CountContaining("(617)Waiting for page memory: 160000 bytes needed"), 1u);
}

// Decoding ahead never waits: without room the next page is decoded when it is asked for.
TEST_F(PageMemoryTest, NoRoomToDecodeAhead)
{
    CFileStorage store(kPageBytes * 3 / 2);
    Doc d = Create(store);
    ASSERT_TRUE(Add(store, d.id, BigPage()));
    ASSERT_TRUE(Add(store, d.id, BigPage()));
    SetTotal(d, 2);
    PageBitmapPtr page;
    ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_log.CountContaining("[DEFERRED]") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(m_log.CountContaining("(619)No page memory free to decode ahead"), 1u);
    EXPECT_EQ(store.PageMemory().Waiting(), 0u);
    page.reset();
    ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
    EXPECT_EQ(page->pageNumber, 2u);
}

// A page larger than the whole page memory could never go out: it fails at once, like a page that
// does not decode, and the document goes on with its next page.
TEST_F(PageMemoryTest, PageLargerThanAllPageMemoryIsUndecodable)
{
    CFileStorage store(kPageBytes / 2);
    Doc d = Create(store);
    ASSERT_TRUE(Add(store, d.id, BigPage()));
    ASSERT_TRUE(Add(store, d.id, SmallPage()));
    PageBitmapPtr page;
    EXPECT_EQ(store.GetNextPage(d.id, page), CFileStorage::E_FAIL);
    EXPECT_FALSE(page);
    EXPECT_EQ(m_log.CountContaining("(618)Page needs 160000 bytes of pixel memory, more than all decoded pages may take "
                                    "together (80000)"),
              1u);
    EXPECT_EQ(m_log.CountContaining("(412)Document <Id = " + std::to_string(d.id) + ">: Unable to decode page <N = 1>"), 1u);
    ASSERT_EQ(store.GetNextPage(d.id, page), CFileStorage::S_OK);
    EXPECT_EQ(page->pageNumber, 2u);
}

// Dropping a document ends its page's wait for memory.
TEST_F(PageMemoryTest, DroppedDocumentStopsWaiting)
{
    CFileStorage store(kPageBytes * 3 / 2);
    Doc a = Create(store), b = Create(store);
    PageBitmapPtr held;
    auto other = SecondWaits(store, a, b, held);
    ASSERT_TRUE(held);
    ASSERT_TRUE(WaitersReach(store, 1));
    EXPECT_TRUE(store.DeleteDocument(b.id));
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(other.get().first, CFileStorage::E_FAIL);
    EXPECT_EQ(store.PageMemory().Waiting(), 0u);
    EXPECT_EQ(store.PageMemory().InUse(), kPageBytes);
    EXPECT_EQ(m_log.CountContaining("End. Result: 0 [CANCELED]"), 1u);
}

}  // namespace
