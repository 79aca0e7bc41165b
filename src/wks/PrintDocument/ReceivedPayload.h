// The payload of one received message, in an anonymous mapping of its own that grows in place
// (mremap) as its bytes arrive: the pages touched are the bytes received, and growing it never holds
// an old and a new copy at once. Address space is taken as the bytes come, never for the size a peer
// announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class ReceivedPayload {
public:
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

private:
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;   // bytes mapped, a whole number of pages
};
