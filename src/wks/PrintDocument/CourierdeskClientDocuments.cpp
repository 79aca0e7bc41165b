// The document side of the protocol client: the document thread's messages and the server's job
// commands go to the client's received documents, which reach the document store, the client engine's
// printers and the print manager through the links made here.
#include "CourierdeskClient.h"

#include "FileStorage.h"
#include "GlobalManager.h"
#include "PrintHelper.h"
#include "PrintManager.h"

std::unique_ptr<CCourierdeskDocuments> CCourierdeskClient::MakeDocuments()
{
    CourierdeskDocumentLinks l;
    l.findPrinter = [](uint32_t printerId) {
        CourierdeskDocumentLinks::Printer found;
        CGlobalManager* gm = CGlobalManager::Instance();
        std::shared_ptr<CClientEngine> engine = gm ? gm->GetClientEngine() : nullptr;
        if (!engine) {
            found.result = CourierdeskDocumentLinks::Lookup::EngineGone;
            return found;
        }
        if (std::shared_ptr<CPhysPrinter> printer = engine->GetPhysPrinter(printerId)) {
            found.result = CourierdeskDocumentLinks::Lookup::Found;
            found.name = printer->GetPrinterName();
            found.fileDevice = printer->IsFilePrinter() || CPhysPrinter::EmulatesCopies();
        }
        return found;
    };
    l.defaultPrinterName = [](std::string& name) { return PrintHelper::Printer::GetDefaultPrinterName(name); };
    if (std::shared_ptr<CFileStorage> storage = m_storage) {
        l.createDocument = [storage](uint32_t& id, std::shared_ptr<iqxlib::Event>& pageEvent,
                                     const std::shared_ptr<EVENT_ENDDOC>& endDoc, uint32_t copies) {
            return storage->CreateDocument(nullptr, id, pageEvent, endDoc, copies);
        };
        l.addPage = [storage](uint32_t id, const void* data, uint32_t length) { return storage->AddPage(id, data, length); };
        l.deleteDocument = [storage](uint32_t id) { return storage->DeleteDocument(id); };
    }
    // Without a print manager a first page is refused and its document cancelled at the server.
    if (std::shared_ptr<CPrintManager> manager = m_manager) {
        l.addPrintTask = [manager](uint32_t id, const std::shared_ptr<PrintFileInfo>& info,
                                   const std::shared_ptr<SERVER_JOB_COMMAND>& command) {
            return manager->AddPrintTask(id, info, command);
        };
        l.onJobControl = [manager](uint32_t id, uint32_t command) { return manager->OnJobControl(id, command); };
        // The server is told by the caller; the page wait this wakes finds the document gone from the store
        // and gives its job up.
        l.endDocument = [manager](uint32_t id) { manager->CleanupDocument(id, false, false, netError_Fail); };
    }
    l.queuePacket = [this](const PrintHelper::NetProtocol::NetPacket& packet) { QueuePacket(packet); };
    return std::make_unique<CCourierdeskDocuments>(m_negotiatedFlags, std::move(l), [this] { return ToString(); });
}

void CCourierdeskClient::ProcessReceivedPacket(const ReceivedPacket& packet)
{
    const size_t size = packet.Data ? std::min<size_t>(packet.DataSize, packet.Data->size()) : 0;
    m_documents->ProcessDocumentRecord(packet.Command,
                                       std::span<const uint8_t>(packet.Data ? packet.Data->data() : nullptr, size));
}

bool CCourierdeskClient::RemoteDocumentControl(const ReceivedPacket& packet)
{
    const size_t size = packet.Data ? std::min<size_t>(packet.DataSize, packet.Data->size()) : 0;
    return m_documents->RemoteDocumentControl(packet.Command, static_cast<uint8_t>(packet.Status),
                                              std::span<const uint8_t>(packet.Data ? packet.Data->data() : nullptr, size));
}

bool CCourierdeskClient::SendJobControl(uint32_t docId, uint32_t command, uint8_t status)
{
    return m_documents->SendJobControl(docId, command, status);
}

bool CCourierdeskClient::SendPrintStatistic(uint32_t docId, uint32_t field, uint32_t value)
{
    return m_documents->SendPrintStatistic(docId, field, value);
}
