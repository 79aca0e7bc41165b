// Buffer pool and transfer buffer: records round-trip whole around the block edges, producers keep
// their order, flushes drain or discard, and the pool gives memory back after a burst.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TransferBuffer.h"

using namespace std::chrono_literals;

namespace {

constexpr size_t B = CBuffersList::kBlockSize;

// Keeps every record it is given; the writer can be held at a gate.
class RecordingBuffer : public CTransferBuffer {
public:
    ~RecordingBuffer() override
    {
        Open();
        Flush(false);
    }
    bool Write(const void* data, size_t count, bool) override
    {
        {
            std::unique_lock lock(m_gateMutex);
            m_gateCv.wait(lock, [&] { return m_open; });
        }
        std::lock_guard lock(m_mutex);
        m_records.emplace_back(static_cast<const char*>(data), count);
        return true;
    }
    void Close()
    {
        std::lock_guard lock(m_gateMutex);
        m_open = false;
    }
    void Open()
    {
        {
            std::lock_guard lock(m_gateMutex);
            m_open = true;
        }
        m_gateCv.notify_all();
    }
    std::vector<std::string> Records()
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_records;
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_open = true;
};

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

}  // namespace

TEST(TransferBuffer, RecordSizesRoundTripAroundTheBlockEdges)
{
    std::vector<size_t> sizes = {1, 7, 8, 32, 32768, 65534, 100000};
    for (size_t n = 32751; n <= 32767; ++n)
        sizes.push_back(n);
    // Pre-fills that leave the write offset at nothing, block end - 8 and block end - 7.
    const size_t prefills[] = {0, B - 16, B - 15};
    for (size_t prefill : prefills) {
        for (size_t size : sizes) {
            std::vector<std::string> put;
            {
                RecordingBuffer buffer;
                if (prefill) {
                    put.push_back(Pattern(prefill, 1));
                    ASSERT_TRUE(buffer.Put(put.back().data(), put.back().size()));
                }
                put.push_back(Pattern(size, 2));
                ASSERT_TRUE(buffer.Put(put.back().data(), put.back().size()));
                ASSERT_TRUE(buffer.Put("", 0));  // a zero-length record never reaches Write
                put.push_back(Pattern(size / 3 + 1, 3));
                ASSERT_TRUE(buffer.Put(put.back().data(), put.back().size()));
                buffer.Flush(false);
                auto got = buffer.Records();
                ASSERT_EQ(got.size(), put.size()) << "prefill " << prefill << " size " << size;
                for (size_t i = 0; i < put.size(); ++i)
                    EXPECT_TRUE(got[i] == put[i]) << "prefill " << prefill << " size " << size << " record " << i;
            }
        }
    }
}

TEST(TransferBuffer, QueuedWhileTheWriterWaitsStillComesOutWhole)
{
    // Many records across many blocks while the consumer is held, so reading crosses blocks too.
    RecordingBuffer buffer;
    buffer.Close();
    ASSERT_TRUE(buffer.Put("x", 1));
    std::this_thread::sleep_for(20ms);  // the writer now holds "x" at the gate
    std::vector<std::string> put{"x"};
    for (unsigned i = 0; i < 300; ++i) {
        put.push_back(Pattern(1 + (i * 977) % 70000, i));
        ASSERT_TRUE(buffer.Put(put.back().data(), put.back().size()));
    }
    buffer.Open();
    buffer.Flush(false);
    auto got = buffer.Records();
    ASSERT_EQ(got.size(), put.size());
    for (size_t i = 0; i < put.size(); ++i)
        ASSERT_TRUE(got[i] == put[i]) << i;
    // After the burst recycling keeps at most 100 free blocks; the allocator thread's top-up of one batch may land
    // after that, when it wakes late on a loaded machine.
    EXPECT_LE(buffer.Pool().FreeBlockCount(), CBuffersList::kFreeBlockLimit + CBuffersList::kAllocationBatch);
    EXPECT_GE(buffer.Pool().FreeBlockCount(), 50u);
}

TEST(TransferBuffer, ProducersKeepTheirOrderAndRecordsNeverInterleave)
{
    constexpr int kProducers = 4, kEach = 3000;
    RecordingBuffer buffer;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                std::string r = std::to_string(p) + ":" + std::to_string(i) + ":" +
                                std::string(static_cast<size_t>((i * 37) % 900), static_cast<char>('a' + p));
                ASSERT_TRUE(buffer.Put(r.data(), r.size()));
            }
        });
    }
    for (auto& t : producers)
        t.join();
    buffer.Flush(false);
    auto got = buffer.Records();
    ASSERT_EQ(got.size(), static_cast<size_t>(kProducers * kEach));
    int next[kProducers] = {};
    for (const auto& r : got) {
        int p = r[0] - '0';
        ASSERT_TRUE(p >= 0 && p < kProducers) << r.substr(0, 20);
        size_t c1 = r.find(':'), c2 = r.find(':', c1 + 1);
        int i = std::stoi(r.substr(c1 + 1, c2 - c1 - 1));
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ASSERT_EQ(r.substr(c2 + 1), std::string(static_cast<size_t>((i * 37) % 900), static_cast<char>('a' + p)));
        ++next[p];
    }
}

TEST(TransferBuffer, DrainFlushWritesTheLastRecordEveryTime)
{
    // A flush right after a Put must not lose the record the writer has just taken out.
    for (int round = 0; round < 200; ++round) {
        RecordingBuffer buffer;
        ASSERT_TRUE(buffer.Put("tail", 4));
        buffer.Flush(false);
        ASSERT_EQ(buffer.Records().size(), 1u) << "round " << round;
        EXPECT_FALSE(buffer.Put("late", 4));  // nothing would write it any more
    }
}

TEST(TransferBuffer, DiscardFlushDropsTheQueueAndRefusesLaterRecords)
{
    RecordingBuffer buffer;
    buffer.Close();
    ASSERT_TRUE(buffer.Put("held", 4));
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(buffer.Put("queued", 6));
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        buffer.Open();
    });
    buffer.Flush(true);
    opener.join();
    auto got = buffer.Records();
    EXPECT_LE(got.size(), 1u);  // at most the record already in the writer's hands
    EXPECT_FALSE(buffer.Put("after", 5));
}

// Holds its writer inside the first Write until let go; keeps nothing of the buffer's own state, and
// does not flush in its destructor, so the base destructor meets a writer busy and records queued.
class HeldBuffer : public CTransferBuffer {
public:
    bool Write(const void*, size_t, bool) override
    {
        ++writes;
        std::unique_lock lock(gateMutex);
        gateCv.wait_for(lock, 10s, [] { return open; });
        return true;
    }
    static void Release()
    {
        {
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gateCv.notify_all();
    }
    static inline std::atomic<int> writes{0};
    static inline std::mutex gateMutex;
    static inline std::condition_variable gateCv;
    static inline bool open = false;
};

TEST(TransferBuffer, BaseWriteDropsAndDestructionRefusesAndEnds)
{
    CTransferBuffer plain;
    EXPECT_TRUE(plain.Put("abc", 3));
    EXPECT_FALSE(plain.Write("abc", 3, true));

    auto* buffer = new HeldBuffer();
    ASSERT_TRUE(buffer->Put("first", 5));
    for (int i = 0; i < 500 && HeldBuffer::writes.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(HeldBuffer::writes.load(), 1);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(buffer->Put("queued", 6));
    std::thread destroyer([buffer] { delete buffer; });
    // The destructor cannot end while the writer is held, so the buffer's own part is still there; the
    // call is made without the virtual dispatch that destruction is changing.
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = !buffer->CTransferBuffer::Put("late", 4);
        if (!refused)
            std::this_thread::sleep_for(10ms);
    }
    HeldBuffer::Release();
    destroyer.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(HeldBuffer::writes.load(), 1);  // the queued records were dropped, not written
}
