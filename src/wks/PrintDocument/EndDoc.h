// The end-of-document state of a received document, shared by the protocol client (which sets the
// total when the server's end message arrives), the document store, the print file and the job watch.
// Readers and the writer hold `mutex` while they look at or change `TotalPages`.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

struct EVENT_ENDDOC {
    std::mutex mutex;
    std::optional<uint32_t> TotalPages;   // empty until the end message arrived
};
