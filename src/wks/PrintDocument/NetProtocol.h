// The messages that cross a channel connection between the print client and the print server.
//
// Every message is a NET packet: the 9-byte NET_PACKET_HEADER (Command u32, Status u8, DataSize u32) and
// DataSize payload bytes. All integers are little-endian and nothing is padded. The encoders and decoders
// here write and read each field by its offset; no wire bytes are ever copied into or out of a struct.
//
// Readers of received bytes take a span that ends where the received payload ends. A decoder checks that
// the whole fixed part of its message lies inside the span before it reads any field, and a VariableData
// list or item that runs past the span counts as damaged; extra bytes after a message are ignored.
//
// No state: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// ---- Header and values ---------------------------------------------------------------------------------

inline constexpr size_t kNetPacketHeaderSize = 9;

// The header in host form; EncodeHeader/DecodeHeader move it to and from its 9 wire bytes.
struct NET_PACKET_HEADER {
    uint32_t Command = 0;
    uint8_t Status = 0;
    uint32_t DataSize = 0;
};

enum NetCommand : uint32_t {
    cmdNegotiate = 0,
    cmdGetPrinterList = 1,
    cmdGetDefaultPrinter = 2,
    cmdPrinterPlugged = 3,
    cmdPinterUnplugged = 4,
    cmdStartDocument = 5,
    cmdPrintPage = 6,
    cmdEndDocument = 7,
    cmdJobControl = 8,
    cmdServerInfo = 9,
    cmdPrintStatistic = 10,
};

// Value 3 has no name of its own: the client sends it for a first page that carried no image.
enum NetCommandStatus : uint8_t {
    netError_Success = 0,
    netError_Fail = 1,
    netError_InvalidCommand = 2,
    netError_NoPageImage = 3,
    netError_InvalidOptions = 4,
    netError_IncompatibleVersion = 5,
    netError_PrinterNotFound = 6,
    netError_JobNotFound = 7,
    netError_IoVantlerClose = 8,
    netError_PrinterSettings = 9,
};

enum JobControl : uint32_t {
    JobControl_Completed = 0,
    JobControl_Cancel = 1,
    JobControl_Pause = 2,
    JobControl_Resume = 3,
};

// The version both ends of a connection must speak, and the capability flags the client offers.
inline constexpr uint32_t kNetProtocolVersion = 0x00010500;
inline constexpr uint32_t kNetClientCapabilities = 0x77;

// Negotiated capability flags and what they change.
inline constexpr uint32_t NET_FLAG_RESERVED = 0x01;          // no effect on any layout
inline constexpr uint32_t NET_FLAG_START_SETTINGS = 0x02;    // 28-byte start layout
inline constexpr uint32_t NET_FLAG_START_EXTENDED = 0x04;    // 38-byte start layout
inline constexpr uint32_t NET_FLAG_PRINTER_CAPS = 0x10;      // printer records carry PrinterCaps; 38-byte
                                                             // layout reads MarginsIncluded
inline constexpr uint32_t NET_FLAG_Y_RESOLUTION = 0x20;      // 38-byte layout reads YResolution
inline constexpr uint32_t NET_FLAG_START_WIDE = 0x40;        // 46-byte start layout

// VariableData item ids.
inline constexpr uint16_t NET_ITEM_PRINTER_NAME = 1;
inline constexpr uint16_t NET_ITEM_DOCUMENT_NAME = 2;
inline constexpr uint16_t NET_ITEM_PAGE_IMAGE = 3;
inline constexpr uint16_t NET_ITEM_PRINTER_CAPS = 4;

// The text of a command for the logs; "Unknown" for a value outside the table.
const char* GetNetCommandName(uint32_t command) noexcept;

namespace PrintHelper::NetProtocol {

// ---- Little-endian fields ------------------------------------------------------------------------------

inline void PutLE16(uint8_t* p, uint16_t v) noexcept {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t GetLE16(const uint8_t* p) noexcept { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLE32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void EncodeHeader(const NET_PACKET_HEADER& header, uint8_t* out) noexcept;          // 9 bytes
NET_PACKET_HEADER DecodeHeader(const uint8_t* in) noexcept;                          // 9 bytes

// ---- Fixed-point reals ---------------------------------------------------------------------------------
//
// 16.16 with its halves swapped: F = v × 65536 + 0.5 truncated toward zero; the first two bytes hold F's
// upper half (the signed integer part), the next two its lower half. The word is what PutLE32 writes, so
// 1.5 → 01 00 00 80, 0.25 → 00 00 00 40, -1.0 → FF FF 01 00. Decoding reads the low half as a signed
// integer and adds the high half as a fraction, so -1.0 reads back as -1 + 1/65536 (the server expects it).
uint32_t ToFixedPoint(float value) noexcept;
float FromFixedPoint(uint32_t word) noexcept;

// ---- Packets -------------------------------------------------------------------------------------------

// Header and payload in one buffer, shared by the builder, the write queue and the write thread.
using NetPacket = std::shared_ptr<std::vector<uint8_t>>;

// A new packet of length + 9 bytes with the header filled in and the payload zeroed; empty (and logged)
// when it cannot be allocated.
NetPacket AllocNetPacket(uint32_t command, uint32_t length, uint8_t status) noexcept;
// A packet with the given payload; empty when it cannot be allocated.
NetPacket MakeNetPacket(uint32_t command, uint8_t status, std::span<const uint8_t> payload) noexcept;
// The payload of a packet built here (everything after the header).
inline std::span<uint8_t> PacketPayload(const NetPacket& packet) noexcept {
    return std::span<uint8_t>(*packet).subspan(kNetPacketHeaderSize);
}

// A QX_NET_PRINTER record lives in one malloc'd block and is released with free.
struct Deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using NetPrinterRecord = std::shared_ptr<uint8_t>;
// A record block of `size` zeroed bytes with the Deleter attached; empty when out of memory.
NetPrinterRecord AllocNetPrinterRecord(uint32_t size) noexcept;

// The cmdGetPrinterList answer: Count, then each record back to back, with the status given.
NetPacket BuildPrinterListPacket(const std::vector<std::pair<NetPrinterRecord, uint32_t>>& records,
                                 uint8_t status) noexcept;

// ---- VariableData --------------------------------------------------------------------------------------
//
// u32 Length, then Length bytes of items; each item is u16 Id, u32 Size, Size bytes of body.

inline constexpr size_t kItemHeaderSize = 6;

// Results of FindVariableDataItem, as the readers report them in their logs.
inline constexpr uint32_t kItemFound = 0;              // S_OK
inline constexpr uint32_t kItemAbsent = 1;             // S_FALSE
inline constexpr uint32_t kItemDamaged = 0x8000FFFF;   // E_UNEXPECTED

struct VariableDataItem {
    uint16_t Id = 0;
    std::span<const uint8_t> Whole;   // header and body, as MultiSzToStrings reads it
    std::span<const uint8_t> Body;
};

// Looks for the first item with `id` in the list that starts at list[0] (its Length word) and ends where
// the received bytes end. Damaged when the Length word, the Length or an item runs past the bytes.
uint32_t FindVariableDataItem(std::span<const uint8_t> list, uint16_t id, VariableDataItem& item) noexcept;

// Builds items and the list around them.
class VariableDataWriter {
public:
    void AddItem(uint16_t id, std::span<const uint8_t> body);
    // A UTF-8 multistring item (ids 1 and 2): u32 Count of UTF-16 units (each string's NUL counted, the
    // final extra NUL not), then each string and a NUL, then one more NUL. False, nothing added, when a
    // string is not valid UTF-8 or holds a NUL.
    bool AddMultiStringItem(uint16_t id, const std::vector<std::string>& strings);
    // Length word and the items.
    std::vector<uint8_t> Finish() const;
    size_t Size() const noexcept { return 4 + m_items.size(); }

private:
    std::vector<uint8_t> m_items;
};

// ---- Message bodies ------------------------------------------------------------------------------------

// cmdPinterUnplugged: the PrinterID the printer's record carried.
inline constexpr size_t kPrinterUnpluggedSize = 4;
NetPacket BuildPrinterUnpluggedPacket(uint32_t printerId) noexcept;
// cmdPrinterPlugged: one record, status 0.
NetPacket BuildPrinterPluggedPacket(const NetPrinterRecord& record, uint32_t size) noexcept;

// NET_START_DOCUMENT. Fields a layout lacks keep the defaults below; narrower wire values are widened
// without sign.
inline constexpr size_t kStartDocumentMinSize = 16;
struct NET_START_DOCUMENT {
    uint32_t VirtDocID = 0;
    uint32_t PrinterID = 0;
    uint32_t Copies = 0;
    uint32_t PaperWidth = 0;
    uint32_t PaperLength = 0;
    uint16_t PrintQuality = 0;
    uint16_t Duplex = 1;
    uint16_t Orientation = 0;
    uint16_t SettingsMode = 1;
    uint16_t Collate = 0;
    uint32_t MarginsIncluded = 0;
    uint16_t YResolution = 0;
    std::span<const uint8_t> VariableData;   // from its Length word to the end of the payload
};
// The fixed part (VariableData Length word included) of the layout the flags choose: 16, 28, 38 or 46.
size_t StartDocumentFixedSize(uint32_t flags) noexcept;
// False when the payload is shorter than that fixed part.
bool DecodeStartDocument(std::span<const uint8_t> payload, uint32_t flags, NET_START_DOCUMENT& out) noexcept;
// The payload in the layout the flags choose; `variableData` (Length word and items) goes at its offset.
std::vector<uint8_t> EncodeStartDocument(const NET_START_DOCUMENT& doc, uint32_t flags,
                                         std::span<const uint8_t> variableData);

// NET_PRINT_PAGE: VirtDocID, PrintedPage (from 1), VariableData with the page image as item 3.
inline constexpr size_t kPrintPageMinSize = 12;
struct NET_PRINT_PAGE {
    uint32_t VirtDocID = 0;
    uint32_t PrintedPage = 0;
    std::span<const uint8_t> VariableData;
};
bool DecodePrintPage(std::span<const uint8_t> payload, NET_PRINT_PAGE& out) noexcept;
std::vector<uint8_t> EncodePrintPage(uint32_t virtDocId, uint32_t printedPage, std::span<const uint8_t> variableData);

// NET_END_DOCUMENT.
inline constexpr size_t kEndDocumentMinSize = 8;
struct NET_END_DOCUMENT {
    uint32_t VirtDocID = 0;
    uint32_t TotalPages = 0;
};
bool DecodeEndDocument(std::span<const uint8_t> payload, NET_END_DOCUMENT& out) noexcept;
std::vector<uint8_t> EncodeEndDocument(const NET_END_DOCUMENT& end);

// NET_JOB_CONTROL (both ways).
inline constexpr size_t kJobControlMinSize = 8;
struct NET_JOB_CONTROL {
    uint32_t VirtDocID = 0;
    uint32_t Command = 0;   // a JobControl value
};
bool DecodeJobControl(std::span<const uint8_t> payload, NET_JOB_CONTROL& out) noexcept;
NetPacket BuildJobControlPacket(uint32_t virtDocId, uint32_t command, uint8_t status) noexcept;

// NET_SERVER_INFO: fixed UTF-16 fields are kept as their units up to the first NUL.
inline constexpr size_t kServerInfoMinSize = 570;
inline constexpr size_t kServerUserUnits = 257;
inline constexpr size_t kServerDomainUnits = 16;
struct NET_SERVER_INFO {
    uint32_t ServerId = 0;
    uint32_t SessionId = 0;
    std::u16string UserName;
    std::u16string DomainName;
    struct {
        uint32_t Data1 = 0;
        uint16_t Data2 = 0;
        uint16_t Data3 = 0;
        uint8_t Data4[8] = {};
    } Guid;
};
bool DecodeServerInfo(std::span<const uint8_t> payload, NET_SERVER_INFO& out);
// Names longer than their field are cut so that the NUL still fits.
std::vector<uint8_t> EncodeServerInfo(const NET_SERVER_INFO& info);

// NET_PRINT_STATISTIC: the field is always PagesPrinted.
inline constexpr size_t kPrintStatisticSize = 12;
inline constexpr uint32_t kStatisticPagesPrinted = 2;
struct NET_PRINT_STATISTIC {
    uint32_t VirtDocID = 0;
    uint32_t Field = kStatisticPagesPrinted;
    uint32_t Value = 0;
};
bool DecodePrintStatistic(std::span<const uint8_t> payload, NET_PRINT_STATISTIC& out) noexcept;
NetPacket BuildPrintStatisticPacket(uint32_t virtDocId, uint32_t pagesPrinted) noexcept;

}  // namespace PrintHelper::NetProtocol
