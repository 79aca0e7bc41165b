/*
 * Lays out the network print protocol on the wire. A packet is a header (command, status and
 * payload size) followed by a payload, allocated together with the header already filled in. The
 * Build functions fill payloads, and the Decode functions check a minimum size and then read
 * little-endian fields into structures. Variable-data lists carry id/size items and are written by
 * VariableDataWriter and searched by FindVariableDataItem. Start-document bodies have four layouts
 * chosen by flag bits, and they differ in where the variable data begins.
 */
#include "NetProtocol.h"

#include "Utf.h"

#include <cmath>
#include <cstring>
#include <new>

#include "IqxException.h"
#include "QxLogger.h"
#include "Utf.h"
#include "platform/LastError.h"

// The command number indexes the table, so 5 gives "cmdStartDocument"; any number past the end
// gives "Unknown".
const char* GetNetCommandName(uint32_t command) noexcept {
    static constexpr const char* kNames[] = {
        "cmdNegotiate",     "cmdGetPrinterList", "cmdGetDefaultPrinter", "cmdPrinterPlugged",
        "cmdPinterUnplugged", "cmdStartDocument", "cmdPrintPage",        "cmdEndDocument",
        "cmdJobControl",    "cmdServerInfo",     "cmdPrintStatistic",
    };
    return command < std::size(kNames) ? kNames[command] : "Unknown";
}

namespace PrintHelper::NetProtocol {

// Command LE32 at byte 0, status byte at 4, payload size LE32 at 5, with no padding between them.
void EncodeHeader(const NET_PACKET_HEADER& header, uint8_t* out) noexcept {
    PutLE32(out, header.Command);
    out[4] = header.Status;
    PutLE32(out + 5, header.DataSize);
}

NET_PACKET_HEADER DecodeHeader(const uint8_t* in) noexcept {
    return {GetLE32(in), in[4], GetLE32(in + 5)};
}

// Rounds value×65536 into a 16.16 word and then swaps the halves, so the integer part sits in the
// low 16 bits. For example, 1.5 → 98304.5 → 98304 = 0x00018000 → 0x80000001.
uint32_t ToFixedPoint(float value) noexcept {
    const auto f = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(double(value) * 65536.0 + 0.5)));
    return (f >> 16) | (f << 16);
}

float FromFixedPoint(uint32_t word) noexcept {
    // The low half is a signed integer part and the high half adds a non-negative fraction:
    // 0x80000001 → 1 + 0.5 = 1.5, and low 0xFFFE with high 0x8000 gives −2 + 0.5 = −1.5.
    return float(double(int16_t(uint16_t(word & 0xFFFF))) + double(word >> 16) / 65536.0);
}

NetPacket AllocNetPacket(uint32_t command, uint32_t length, uint8_t status) noexcept {
    // The total includes the header.
    const size_t total = size_t(length) + kNetPacketHeaderSize;
    try {
        // Both a null vector and a failed resize end in the same branch, which sets
        // ERROR_OUTOFMEMORY, logs and returns an empty packet. On success the payload bytes are
        // zero from resize.
        auto buffer = std::unique_ptr<std::vector<uint8_t>>(new (std::nothrow) std::vector<uint8_t>());
        if (buffer) {
            try {
                buffer->resize(total);
            } catch (const std::bad_alloc&) {
                buffer.reset();
            }
        }
        if (!buffer) {
            iqxlib::SetLastError(iqxlib::ERROR_OUTOFMEMORY);
            IQxLogger::Printf(g_pQxLogger, 0,
                              "PrintHelper::NetProtocol::AllocNetPacket: (2094)Not enough memory. Failed to "
                              "allocate: %d bytes. GLE = %d ",
                              static_cast<int>(total), iqxlib::GetLastError());
            return {};
        }
        EncodeHeader({command, status, length}, buffer->data());
        return NetPacket(std::move(buffer));
    } catch (...) {
        // The inner try swallows a non-standard exception that LogCaughtException lets escape,
        // since throwing out of this noexcept function would terminate the program.
        try {
            iqxlib::LogCaughtException("PrintHelper::NetProtocol::AllocNetPacket", 2099, 2105);
        } catch (...) {
        }
        return {};
    }
}

NetPacket MakeNetPacket(uint32_t command, uint8_t status, std::span<const uint8_t> payload) noexcept {
    // A payload beyond 32 bits cannot be described by the header's size field.
    if (payload.size() > UINT32_MAX) return {};
    NetPacket packet = AllocNetPacket(command, static_cast<uint32_t>(payload.size()), status);
    // The copy is skipped when allocation failed or there is nothing to copy.
    if (packet && !payload.empty()) std::memcpy(PacketPayload(packet).data(), payload.data(), payload.size());
    return packet;
}

NetPrinterRecord AllocNetPrinterRecord(uint32_t size) noexcept {
    // A zero size still asks for one byte, so an empty record gets a real block; the block is
    // zero-filled.
    void* block = std::calloc(size ? size : 1, 1);
    if (!block) return {};
    try {
        return NetPrinterRecord(static_cast<uint8_t*>(block), Deleter{});
    } catch (...) {
        return {};   // the shared reference has already handed the block to the deleter
    }
}

NetPacket BuildPrinterListPacket(const std::vector<std::pair<NetPrinterRecord, uint32_t>>& records,
                                 uint8_t status) noexcept {
    // The payload is an LE32 record count followed by every record's bytes back to back. The sum
    // is kept in 64 bits and refused if the payload and header would not fit 32 bits. For example,
    // records of 40 and 60 bytes give length 104, the count at 0, the first record at 4 and the
    // second at 44.
    uint64_t length = 4;
    for (const auto& r : records) length += r.second;
    if (length > UINT32_MAX - kNetPacketHeaderSize) return {};
    NetPacket packet = AllocNetPacket(cmdGetPrinterList, static_cast<uint32_t>(length), status);
    if (!packet) return {};
    uint8_t* out = PacketPayload(packet).data();
    PutLE32(out, static_cast<uint32_t>(records.size()));
    size_t at = 4;
    for (const auto& [record, size] : records) {
        if (size) std::memcpy(out + at, record.get(), size);
        at += size;
    }
    return packet;
}

uint32_t FindVariableDataItem(std::span<const uint8_t> list, uint16_t id, VariableDataItem& item) noexcept {
    // The list is an LE32 length followed by items, each an LE16 id and an LE32 body size, then
    // the body. The first item with a matching id wins, and Whole includes the item header while
    // Body does not.
    item = {};
    if (list.size() < 4) return kItemDamaged;
    const uint32_t length = GetLE32(list.data());
    // Comparing against size − 4 cannot overflow, because the size is already at least 4.
    if (length > list.size() - 4) return kItemDamaged;
    size_t at = 4;
    uint32_t remaining = length;
    // Trailing bytes too short for an item header are ignored and give kItemAbsent, whereas a body
    // running past the stated length gives kItemDamaged.
    while (remaining >= kItemHeaderSize) {
        remaining -= kItemHeaderSize;
        const uint16_t itemId = GetLE16(list.data() + at);
        const uint32_t size = GetLE32(list.data() + at + 2);
        if (remaining < size) return kItemDamaged;
        if (itemId == id) {
            item.Id = itemId;
            item.Whole = list.subspan(at, kItemHeaderSize + size);
            item.Body = item.Whole.subspan(kItemHeaderSize);
            return kItemFound;
        }
        remaining -= size;
        at += kItemHeaderSize + size;
    }
    return kItemAbsent;
}

void VariableDataWriter::AddItem(uint16_t id, std::span<const uint8_t> body) {
    const size_t at = m_items.size();
    // Appends the header and body after the existing items; the body size is stored as 32 bits.
    m_items.resize(at + kItemHeaderSize + body.size());
    PutLE16(m_items.data() + at, id);
    PutLE32(m_items.data() + at + 2, static_cast<uint32_t>(body.size()));
    if (!body.empty()) std::memcpy(m_items.data() + at + kItemHeaderSize, body.data(), body.size());
}

bool VariableDataWriter::AddMultiStringItem(uint16_t id, const std::vector<std::string>& strings) {
    // The body is an LE32 count of UTF-16 units (each string plus its terminator), then each
    // string's UTF-8 bytes with a 0, then a final 0. For example, {"ab","é"} gives units 3 + 2 = 5
    // and 4 + 3 + 3 + 1 = 11 body bytes.
    std::vector<uint8_t> body(4);
    uint64_t units = 0;
    for (const std::string& s : strings) {
        const std::optional<std::u16string> text = Utf::Utf8ToUtf16(s);
        // A string that is not valid UTF-8 or that holds a NUL refuses the whole call, and the
        // item is added only after every check, so a false result leaves the writer unchanged.
        if (!text || text->find(u'\0') != std::u16string::npos) return false;
        units += text->size() + 1;
        body.insert(body.end(), s.begin(), s.end());
        body.push_back(0);
    }
    body.push_back(0);
    if (units > UINT32_MAX || body.size() > UINT32_MAX) return false;
    PutLE32(body.data(), static_cast<uint32_t>(units));
    AddItem(id, body);
    return true;
}

std::vector<uint8_t> VariableDataWriter::Finish() const {
    // Produces the length-prefixed form FindVariableDataItem reads; an empty writer gives 4 bytes
    // holding length 0.
    std::vector<uint8_t> list(4 + m_items.size());
    PutLE32(list.data(), static_cast<uint32_t>(m_items.size()));
    if (!m_items.empty()) std::memcpy(list.data() + 4, m_items.data(), m_items.size());
    return list;
}

NetPacket BuildPrinterUnpluggedPacket(uint32_t printerId) noexcept {
    NetPacket packet = AllocNetPacket(cmdPinterUnplugged, kPrinterUnpluggedSize, netError_Success);
    if (packet) PutLE32(PacketPayload(packet).data(), printerId);
    return packet;
}

NetPacket BuildPrinterPluggedPacket(const NetPrinterRecord& record, uint32_t size) noexcept {
    // The record must hold at least size bytes, all of which are copied as the payload.
    return MakeNetPacket(cmdPrinterPlugged, netError_Success, std::span<const uint8_t>(record.get(), size));
}

// ---- Start document layouts ----------------------------------------------------------------------------

namespace {

enum class StartLayout { Basic, Settings, Extended, Wide };

// When several bits are set, Wide wins over Extended, which wins over Settings.
StartLayout LayoutFor(uint32_t flags) noexcept {
    if (flags & NET_FLAG_START_WIDE) return StartLayout::Wide;
    if (flags & NET_FLAG_START_EXTENDED) return StartLayout::Extended;
    if (flags & NET_FLAG_START_SETTINGS) return StartLayout::Settings;
    return StartLayout::Basic;
}

// Offset of the VariableData Length word in each layout.
size_t VariableDataOffset(StartLayout layout) noexcept {
    switch (layout) {
    case StartLayout::Settings: return 24;
    case StartLayout::Extended: return 34;
    case StartLayout::Wide: return 42;
    case StartLayout::Basic: break;
    }
    // Basic's variable data starts right after the three LE32 fields at 0, 4 and 8.
    return 12;
}

}  // namespace

// The offset plus the 4-byte Length word, so Settings flags give 28 and Wide flags give 42 + 4 =
// 46.
size_t StartDocumentFixedSize(uint32_t flags) noexcept { return VariableDataOffset(LayoutFor(flags)) + 4; }

bool DecodeStartDocument(std::span<const uint8_t> payload, uint32_t flags, NET_START_DOCUMENT& out) noexcept {
    out = {};
    const StartLayout layout = LayoutFor(flags);
    const size_t vdOffset = VariableDataOffset(layout);
    // The payload must reach past the Length word; the data after it is not checked here.
    if (payload.size() < vdOffset + 4) return false;
    const uint8_t* p = payload.data();
    out.VirtDocID = GetLE32(p);
    out.PrinterID = GetLE32(p + 4);
    out.Copies = GetLE32(p + 8);
    switch (layout) {
    case StartLayout::Basic:
        break;
    case StartLayout::Settings:
    case StartLayout::Extended:
        out.PaperWidth = GetLE16(p + 12);
        out.PaperLength = GetLE16(p + 14);
        out.PrintQuality = GetLE16(p + 16);
        out.Duplex = GetLE16(p + 18);
        out.Orientation = GetLE16(p + 20);
        out.SettingsMode = GetLE16(p + 22);
        if (layout == StartLayout::Extended) {
            out.Collate = GetLE16(p + 24);
            // In the Extended layout, the margins byte and the Y resolution are read only when
            // their capability flags are set.
            if (flags & NET_FLAG_PRINTER_CAPS) out.MarginsIncluded = p[26];
            if (flags & NET_FLAG_Y_RESOLUTION) out.YResolution = GetLE16(p + 28);
        }
        break;
    case StartLayout::Wide:
        out.PaperWidth = GetLE32(p + 12);
        out.PaperLength = GetLE32(p + 16);
        out.PrintQuality = GetLE16(p + 20);
        out.YResolution = GetLE16(p + 22);
        out.Duplex = GetLE16(p + 24);
        out.Orientation = GetLE16(p + 26);
        out.SettingsMode = GetLE16(p + 28);
        out.Collate = GetLE16(p + 30);
        out.MarginsIncluded = GetLE16(p + 32);
        break;
    }
    // The span begins at the Length word, not after it, and points into the caller's payload, so
    // it is valid only while that buffer lives.
    out.VariableData = payload.subspan(vdOffset);
    return true;
}

std::vector<uint8_t> EncodeStartDocument(const NET_START_DOCUMENT& doc, uint32_t flags,
                                         std::span<const uint8_t> variableData) {
    const StartLayout layout = LayoutFor(flags);
    const size_t vdOffset = VariableDataOffset(layout);
    // Bytes no field writes stay zero. The variableData passed in is placed at the Length word's
    // offset, so it must begin with its own Length word, as Finish's output does.
    std::vector<uint8_t> out(vdOffset + variableData.size());
    uint8_t* p = out.data();
    PutLE32(p, doc.VirtDocID);
    PutLE32(p + 4, doc.PrinterID);
    PutLE32(p + 8, doc.Copies);
    switch (layout) {
    case StartLayout::Basic:
        break;
    case StartLayout::Settings:
    case StartLayout::Extended:
        // The Settings and Extended layouts keep only the low 16 bits of the paper sizes.
        PutLE16(p + 12, uint16_t(doc.PaperWidth));
        PutLE16(p + 14, uint16_t(doc.PaperLength));
        PutLE16(p + 16, doc.PrintQuality);
        PutLE16(p + 18, doc.Duplex);
        PutLE16(p + 20, doc.Orientation);
        PutLE16(p + 22, doc.SettingsMode);
        if (layout == StartLayout::Extended) {
            PutLE16(p + 24, doc.Collate);
            // Unlike the decoder, this writes the margins byte and the Y resolution whatever the
            // flags say.
            p[26] = uint8_t(doc.MarginsIncluded);
            PutLE16(p + 28, doc.YResolution);
        }
        break;
    case StartLayout::Wide:
        PutLE32(p + 12, doc.PaperWidth);
        PutLE32(p + 16, doc.PaperLength);
        PutLE16(p + 20, doc.PrintQuality);
        PutLE16(p + 22, doc.YResolution);
        PutLE16(p + 24, doc.Duplex);
        PutLE16(p + 26, doc.Orientation);
        PutLE16(p + 28, doc.SettingsMode);
        PutLE16(p + 30, doc.Collate);
        PutLE16(p + 32, uint16_t(doc.MarginsIncluded));
        break;
    }
    if (!variableData.empty()) std::memcpy(p + vdOffset, variableData.data(), variableData.size());
    return out;
}

// ---- Other bodies --------------------------------------------------------------------------------------

bool DecodePrintPage(std::span<const uint8_t> payload, NET_PRINT_PAGE& out) noexcept {
    out = {};
    if (payload.size() < kPrintPageMinSize) return false;
    out.VirtDocID = GetLE32(payload.data());
    out.PrintedPage = GetLE32(payload.data() + 4);
    // The variable data starts at byte 8, after the document id and page number.
    out.VariableData = payload.subspan(8);
    return true;
}

std::vector<uint8_t> EncodePrintPage(uint32_t virtDocId, uint32_t printedPage, std::span<const uint8_t> variableData) {
    std::vector<uint8_t> out(8 + variableData.size());
    PutLE32(out.data(), virtDocId);
    PutLE32(out.data() + 4, printedPage);
    if (!variableData.empty()) std::memcpy(out.data() + 8, variableData.data(), variableData.size());
    return out;
}

bool DecodeEndDocument(std::span<const uint8_t> payload, NET_END_DOCUMENT& out) noexcept {
    out = {};
    if (payload.size() < kEndDocumentMinSize) return false;
    out.VirtDocID = GetLE32(payload.data());
    out.TotalPages = GetLE32(payload.data() + 4);
    return true;
}

std::vector<uint8_t> EncodeEndDocument(const NET_END_DOCUMENT& end) {
    // The body is the document id and then the total page count, each LE32.
    std::vector<uint8_t> out(kEndDocumentMinSize);
    PutLE32(out.data(), end.VirtDocID);
    PutLE32(out.data() + 4, end.TotalPages);
    return out;
}

bool DecodeJobControl(std::span<const uint8_t> payload, NET_JOB_CONTROL& out) noexcept {
    out = {};
    if (payload.size() < kJobControlMinSize) return false;
    out.VirtDocID = GetLE32(payload.data());
    out.Command = GetLE32(payload.data() + 4);
    return true;
}

NetPacket BuildJobControlPacket(uint32_t virtDocId, uint32_t command, uint8_t status) noexcept {
    // The payload is the document id followed by the control command, each LE32.
    NetPacket packet = AllocNetPacket(cmdJobControl, kJobControlMinSize, status);
    if (packet) {
        PutLE32(PacketPayload(packet).data(), virtDocId);
        PutLE32(PacketPayload(packet).data() + 4, command);
    }
    return packet;
}

namespace {

constexpr size_t kUserOffset = 8;
constexpr size_t kDomainOffset = kUserOffset + 2 * kServerUserUnits;     // 522
constexpr size_t kGuidOffset = kDomainOffset + 2 * kServerDomainUnits;   // 554

// Reads at most units code units and stops at the first zero, so a field that fills its whole
// width needs no terminator.
std::u16string ReadUtf16Field(const uint8_t* p, size_t units) {
    std::u16string s;
    for (size_t i = 0; i < units; ++i) {
        const char16_t u = char16_t(GetLE16(p + 2 * i));
        if (u == 0) break;
        s.push_back(u);
    }
    return s;
}

void WriteUtf16Field(uint8_t* p, size_t units, const std::u16string& s) {
    // At most units − 1 units are written, so at least one zero unit from the zeroed buffer ends
    // the name; longer names are cut.
    const size_t n = std::min(s.size(), units - 1);
    for (size_t i = 0; i < n; ++i) PutLE16(p + 2 * i, uint16_t(s[i]));
}

}  // namespace

bool DecodeServerInfo(std::span<const uint8_t> payload, NET_SERVER_INFO& out) {
    out = {};
    if (payload.size() < kServerInfoMinSize) return false;
    const uint8_t* p = payload.data();
    out.ServerId = GetLE32(p);
    out.SessionId = GetLE32(p + 4);
    out.UserName = ReadUtf16Field(p + kUserOffset, kServerUserUnits);
    out.DomainName = ReadUtf16Field(p + kDomainOffset, kServerDomainUnits);
    // Data1 is read as LE32 and Data2 and Data3 as LE16, while Data4 is copied byte for byte.
    out.Guid.Data1 = GetLE32(p + kGuidOffset);
    out.Guid.Data2 = GetLE16(p + kGuidOffset + 4);
    out.Guid.Data3 = GetLE16(p + kGuidOffset + 6);
    std::memcpy(out.Guid.Data4, p + kGuidOffset + 8, sizeof out.Guid.Data4);
    return true;
}

std::vector<uint8_t> EncodeServerInfo(const NET_SERVER_INFO& info) {
    std::vector<uint8_t> out(kServerInfoMinSize);
    uint8_t* p = out.data();
    PutLE32(p, info.ServerId);
    PutLE32(p + 4, info.SessionId);
    WriteUtf16Field(p + kUserOffset, kServerUserUnits, info.UserName);
    WriteUtf16Field(p + kDomainOffset, kServerDomainUnits, info.DomainName);
    PutLE32(p + kGuidOffset, info.Guid.Data1);
    PutLE16(p + kGuidOffset + 4, info.Guid.Data2);
    PutLE16(p + kGuidOffset + 6, info.Guid.Data3);
    std::memcpy(p + kGuidOffset + 8, info.Guid.Data4, sizeof info.Guid.Data4);
    return out;
}

bool DecodePrintStatistic(std::span<const uint8_t> payload, NET_PRINT_STATISTIC& out) noexcept {
    out = {};
    if (payload.size() < kPrintStatisticSize) return false;
    // The body holds three LE32 words: document id, field and value.
    out.VirtDocID = GetLE32(payload.data());
    out.Field = GetLE32(payload.data() + 4);
    out.Value = GetLE32(payload.data() + 8);
    return true;
}

NetPacket BuildPrintStatisticPacket(uint32_t virtDocId, uint32_t pagesPrinted) noexcept {
    NetPacket packet = AllocNetPacket(cmdPrintStatistic, kPrintStatisticSize, netError_Success);
    if (packet) {
        uint8_t* p = PacketPayload(packet).data();
        PutLE32(p, virtDocId);
        // The field is always kStatisticPagesPrinted, and the value is the page count.
        PutLE32(p + 4, kStatisticPagesPrinted);
        PutLE32(p + 8, pagesPrinted);
    }
    return packet;
}

}  // namespace PrintHelper::NetProtocol
