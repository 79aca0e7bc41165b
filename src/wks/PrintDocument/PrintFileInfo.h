#pragma once
// The settings of a received document as the printing side uses them, the records shared between the
// protocol client, the document store and the printing side, and what the printing side needs of the
// protocol client that received the document.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "EndDoc.h"
#include "NetProtocol.h"
#include "platform/Event.h"

// The protocol client of a document, as the print manager, the print file and the job watch reach it.
class IDocumentInitiator {
public:
    virtual ~IDocumentInitiator() = default;
    virtual uint32_t GetNegotiatedFlags() const = 0;
    virtual bool IsConnected() = 0;
    // The print manager's mark that the connection has closed: IsConnected answers false from then on.
    virtual void SetDisconnected() {}
    virtual bool SendJobControl(uint32_t docId, uint32_t command, uint8_t status) = 0;
    virtual bool SendPrintStatistic(uint32_t docId, uint32_t field, uint32_t value) = 0;
};

// The last job command the server gave for a document; a cancel is never replaced.
struct SERVER_JOB_COMMAND {
    std::mutex Mutex;
    std::optional<uint32_t> Command;   // a JobControl value
};

struct PrintFileInfo {
    // One constructor per start layout (flags 0x40, 0x04, 0x02, none): the settings of `start` that the
    // layout carries, the defaults for the rest. Copies of 0 or more than 0x7FFFFFFF (negative on the
    // server) mean one copy.
    struct Wide {};
    struct Extended {};
    struct Settings {};
    struct Basic {};
    PrintFileInfo(Wide, const std::string& printer, const std::string& document,
                  const PrintHelper::NetProtocol::NET_START_DOCUMENT& start, std::weak_ptr<IDocumentInitiator> initiator);
    PrintFileInfo(Extended, const std::string& printer, const std::string& document,
                  const PrintHelper::NetProtocol::NET_START_DOCUMENT& start, std::weak_ptr<IDocumentInitiator> initiator);
    PrintFileInfo(Settings, const std::string& printer, const std::string& document,
                  const PrintHelper::NetProtocol::NET_START_DOCUMENT& start, std::weak_ptr<IDocumentInitiator> initiator);
    PrintFileInfo(Basic, const std::string& printer, const std::string& document,
                  const PrintHelper::NetProtocol::NET_START_DOCUMENT& start, std::weak_ptr<IDocumentInitiator> initiator);
    // The constructor of the layout the negotiated flags choose (0x40 before 0x04 before 0x02).
    static std::shared_ptr<PrintFileInfo> ForFlags(uint32_t flags, const std::string& printer, const std::string& document,
                                                   const PrintHelper::NetProtocol::NET_START_DOCUMENT& start,
                                                   std::weak_ptr<IDocumentInitiator> initiator);

    std::weak_ptr<IDocumentInitiator> Initiator;
    const void* InitiatorAddress = nullptr;   // for log lines only: the initiator may be gone
    std::string PrinterName;
    std::string DocumentName;
    uint32_t Copies = 1;
    std::shared_ptr<EVENT_ENDDOC> EndDoc;
    std::shared_ptr<iqxlib::Event> PageEvent;   // handed out by the document store
    uint16_t Orientation = 0;
    uint32_t PaperLength = 0;
    uint32_t PaperWidth = 0;
    uint16_t PrintQuality = 0;
    uint16_t Duplex = 1;
    uint16_t SettingsMode = 1;
    uint16_t Collate = 0;
    uint32_t IsFilePrinter = 0;
    uint32_t MarginsIncluded = 0;
    uint16_t YResolution = 0;

private:
    PrintFileInfo(const std::string& printer, const std::string& document, uint32_t copies,
                  std::weak_ptr<IDocumentInitiator> initiator);
    void Take(const PrintHelper::NetProtocol::NET_START_DOCUMENT& start);
    void SetIsFilePrinter();
};
