// The VariableData item search over a received list: every item found lies inside the bytes.
#include <cstdint>

#include "NetProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes are the wanted item id, low byte first: bytes 0x34 0x12 give id 0x1234;
    // the remaining bytes form the list searched.
    const uint16_t id = uint16_t(data[0] | data[1] << 8);
    std::span<const uint8_t> list(data + 2, size - 2);
    PrintHelper::NetProtocol::VariableDataItem item;
    const uint32_t r = PrintHelper::NetProtocol::FindVariableDataItem(list, id, item);
    if (r == PrintHelper::NetProtocol::kItemFound) {
        const uint8_t* end = list.data() + list.size();
        // A found item must carry the asked id, and its whole span and its body must end within
        // the list's bytes, or the run traps.
        if (item.Id != id || item.Whole.data() < list.data() || item.Whole.data() + item.Whole.size() > end ||
            item.Body.data() + item.Body.size() > end)
            __builtin_trap();
        // Reading each body byte through a volatile sink keeps the loop, so any read outside the
        // input is caught.
        volatile uint8_t sink = 0;
        for (uint8_t b : item.Body)
            sink = sink ^ b;
    }
    return 0;
}
