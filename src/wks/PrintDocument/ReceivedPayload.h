// The payload of one received message. A small one (at most kHeapLimit bytes, read in one piece) is
// a heap block of its exact size; a larger one, which arrives in growing pieces, lives in an anonymous
// mapping of its own that grows in place (mremap), so that growing it never holds an old and a new
// copy at once. Either way the memory taken follows the bytes received, never the size a peer
// announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class ReceivedPayload {
public:
    // Largest payload kept in the heap. A mapping costs a page at least and a system call each way,
    // which pays only where growth in place saves a copy: for payloads read in more than one piece.
    static constexpr size_t kHeapLimit = 64u << 10;

    ReceivedPayload() noexcept = default;
    ~ReceivedPayload();
    ReceivedPayload(const ReceivedPayload&) = delete;
    ReceivedPayload& operator=(const ReceivedPayload&) = delete;

    // A payload holding a copy of `bytes` (tests, fuzzing).
    static std::shared_ptr<ReceivedPayload> Of(std::span<const uint8_t> bytes);

    // Makes room for at least `capacity` bytes, keeping those held; throws std::bad_alloc when the
    // system refuses.
    void Reserve(size_t capacity);
    // The count of bytes held, at most the capacity.
    void SetSize(size_t size) noexcept { m_size = size < m_capacity ? size : m_capacity; }

    uint8_t* data() noexcept { return m_base; }
    const uint8_t* data() const noexcept { return m_base; }
    size_t size() const noexcept { return m_size; }
    size_t capacity() const noexcept { return m_capacity; }
    bool mapped() const noexcept { return m_mapped; }
    // The memory the bytes take: the heap block with the allocator's own header, or the pages mapped.
    size_t BytesTaken() const noexcept;

private:
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;   // bytes usable: the block's size, or the mapping's (whole pages)
    bool m_mapped = false;
};
