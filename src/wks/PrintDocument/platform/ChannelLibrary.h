// Binding to the Vantler channel library: loaded at run time and resolved by function name, as the
// vendor's library would be. A loaded library stays mapped and its table stays valid for the life
// of the process, so threads that are still inside the library while the print client shuts down
// (protocol clients, handshakes, its own callback threads) never run into unmapped code.
#pragma once

#include <string>

#include "vantlerapi.h"

// One pointer per exported name; every one but VtListenFromAddrW is required.
struct VantlerApi {
#define VANTLER_TABLE_ENTRY(name) decltype(&::name) name = nullptr;
    VANTLER_ALL_FUNCTIONS(VANTLER_TABLE_ENTRY)
#undef VANTLER_TABLE_ENTRY
};

class ChannelLibrary {
public:
    static constexpr const char* kFileName = "libvantlerapi.so";
    static constexpr const char* kPathEnv = "DOCRELAY_VANTLER_LIB";

    // DOCRELAY_VANTLER_LIB when set, else the installation folder of the build plus kFileName.
    static std::string DefaultPath();

    // The table of the library at path, loaded on first use and kept for good; null when the file
    // is missing or unusable (errno ENOENT or ELIBBAD) or a required name is missing (ENOSYS).
    // `detail` gets the loader's own text (dlerror) for the log.
    static const VantlerApi* Load(const std::string& path, std::string* detail = nullptr);
};
