// The UTF-8 multistring list of a name item: the strings come out as valid UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "PrintHelper.h"
#include "Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> list;
    if (PrintHelper::MultiSzToStrings(std::span<const uint8_t>(data, size), list)) {
        for (const std::string& s : list)
            if (!Utf::Utf8ToUtf16(s))
                __builtin_trap();
    }
    return 0;
}
