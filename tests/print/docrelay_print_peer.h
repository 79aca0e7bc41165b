// The print server's side of printing through docrelay: a negotiated connection whose packets a reader
// thread collects, the printer list read into names and IDs, documents sent page by page, and the
// statistics and job commands that come back. Every wait is bounded.
#pragma once

#include <sys/socket.h>

#include <QImage>
#include <QPainter>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetProtocol.h"
#include "log_test_support.h"
#include "page_image_fixtures.h"
#include "print_server_peer.h"
#include "pwg_reader.h"

namespace printpeer {

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;

// A white A4 page at 100 dpi with a black square whose place tells the page number (1 to 8).
inline std::string NumberedPage(int number)
{
    QImage image(827, 1169, QImage::Format_Grayscale8);
    image.fill(255);
    QPainter p(&image);
    p.fillRect(60 + 80 * (number - 1), 100, 60, 60, Qt::black);
    p.end();
    return fixtures::Encode(fixtures::WithDpi(image, 100), "PNG");
}

// Which page a read-back raster page shows: the column of its square, 0 when none is found.
inline int PageNumberOf(const PwgReader::Page& page)
{
    const double scale = page.xdpi / 100.0;
    for (int n = 1; n <= 8; ++n) {
        const int x0 = int((60 + 80 * (n - 1) + 10) * scale), y0 = int(110 * scale);
        if (page.Grey(unsigned(x0 + 20 * scale), unsigned(y0 + 20 * scale)) < 128)
            return n;
    }
    return 0;
}

struct Received {
    uint32_t cmd = 0;
    uint8_t status = 0;
    std::vector<uint8_t> payload;
};

class Session {
public:
    ~Session()
    {
        // The reader sees the end of the stream first; the descriptor is closed once it has stopped.
        if (conn.fd() >= 0)
            ::shutdown(conn.fd(), SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        conn.Close();
    }

    bool Open(const print_server_peer::ListenInfo& at, uint32_t flags = 0x77)
    {
        if (!conn.Connect(at))
            return false;
        auto answer = print_server_peer::Negotiate(conn, print_server_peer::kProtocolVersion, flags);
        if (!answer || answer->status != 0)
            return false;
        this->flags = flags;
        reader = std::thread([this] {
            for (;;) {
                auto p = conn.Recv(3600s);
                std::lock_guard lock(mutex);
                if (!p) {
                    closed = true;
                    cv.notify_all();
                    return;
                }
                packets.push_back({p->cmd, p->status, p->payload});
                cv.notify_all();
            }
        });
        return true;
    }

    // Printer name → ID from the printer list.
    std::map<std::string, uint32_t> Printers()
    {
        const size_t before = Count(1);
        std::map<std::string, uint32_t> out;
        if (!conn.Send(1, 0) || !WaitFor([&] { return CountLocked(1) > before; }, 10s))
            return out;
        std::vector<uint8_t> body;
        {
            std::lock_guard lock(mutex);
            for (auto it = packets.rbegin(); it != packets.rend(); ++it)
                if (it->cmd == 1) {
                    body = it->payload;
                    break;
                }
        }
        if (body.size() < 4)
            return out;
        const uint32_t count = GetLE32(body.data());
        size_t at = 4;
        for (uint32_t i = 0; i < count && at + 9 <= body.size(); ++i) {
            const uint32_t id = GetLE32(&body[at]);
            const uint32_t length = GetLE32(&body[at + 5]);
            const size_t items = at + 9;
            if (items + length > body.size())
                break;
            // Item 1: u16 id, u32 size, u32 count, then the UTF-8 name ended by NUL.
            if (length >= 10 && GetLE16(&body[items]) == NET_ITEM_PRINTER_NAME)
                out[std::string(reinterpret_cast<const char*>(&body[items + 10]))] = id;
            at = items + length;
        }
        return out;
    }

    bool Start(uint32_t virt, uint32_t printerId, uint32_t copies = 1, uint16_t collate = 0)
    {
        NET_START_DOCUMENT d;
        d.VirtDocID = virt;
        d.PrinterID = printerId;
        d.Copies = copies;
        d.Collate = collate;
        d.PaperWidth = 2100;   // A4, tenths of a millimetre
        d.PaperLength = 2970;
        VariableDataWriter w;
        w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"relatorio-" + std::to_string(virt)});
        return conn.Send(cmdStartDocument, 0, EncodeStartDocument(d, flags, w.Finish()));
    }
    bool Page(uint32_t virt, uint32_t number, const std::string& image)
    {
        VariableDataWriter w;
        w.AddItem(NET_ITEM_PAGE_IMAGE, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
        return conn.Send(cmdPrintPage, 0, EncodePrintPage(virt, number, w.Finish()));
    }
    bool End(uint32_t virt, uint32_t total) { return conn.Send(cmdEndDocument, 0, EncodeEndDocument({virt, total})); }
    bool Command(uint32_t virt, uint32_t jobControl)
    {
        std::vector<uint8_t> body(8);
        PutLE32(body.data(), virt);
        PutLE32(body.data() + 4, jobControl);
        return conn.Send(cmdJobControl, 0, body);
    }
    // A whole document: start, its pages, end.
    bool Document(uint32_t virt, uint32_t printerId, const std::vector<std::string>& pages, uint32_t copies = 1,
                  uint16_t collate = 0)
    {
        if (!Start(virt, printerId, copies, collate))
            return false;
        for (size_t i = 0; i < pages.size(); ++i)
            if (!Page(virt, uint32_t(i + 1), pages[i]))
                return false;
        return End(virt, uint32_t(pages.size()));
    }

    // Job commands received for a document: (command, status) in order.
    std::vector<std::pair<uint32_t, uint8_t>> Commands(uint32_t virt)
    {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        std::lock_guard lock(mutex);
        for (const auto& p : packets)
            if (p.cmd == cmdJobControl && p.payload.size() >= 8 && GetLE32(p.payload.data()) == virt)
                out.emplace_back(GetLE32(p.payload.data() + 4), p.status);
        return out;
    }
    // The last pages-printed statistic of a document, if any came.
    std::optional<uint32_t> Statistic(uint32_t virt)
    {
        std::optional<uint32_t> out;
        std::lock_guard lock(mutex);
        for (const auto& p : packets)
            if (p.cmd == cmdPrintStatistic && p.payload.size() >= 12 && GetLE32(p.payload.data()) == virt)
                out = GetLE32(p.payload.data() + 8);
        return out;
    }
    // Waits for the document's final command (Completed or Cancel).
    std::optional<std::pair<uint32_t, uint8_t>> Final(uint32_t virt, std::chrono::milliseconds limit = 60s)
    {
        std::optional<std::pair<uint32_t, uint8_t>> out;
        WaitFor([&] {
            for (auto& c : CommandsLocked(virt))
                if (c.first == JobControl_Completed || c.first == JobControl_Cancel) {
                    out = c;
                    return true;
                }
            return false;
        }, limit);
        return out;
    }

    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return pred() || closed; });
        return pred();
    }
    size_t Count(uint32_t cmd)
    {
        std::lock_guard lock(mutex);
        return CountLocked(cmd);
    }
    size_t CountLocked(uint32_t cmd)
    {
        size_t n = 0;
        for (const auto& p : packets)
            n += p.cmd == cmd;
        return n;
    }

    print_server_peer::Connection conn;

private:
    std::vector<std::pair<uint32_t, uint8_t>> CommandsLocked(uint32_t virt)
    {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const auto& p : packets)
            if (p.cmd == cmdJobControl && p.payload.size() >= 8 && GetLE32(p.payload.data()) == virt)
                out.emplace_back(GetLE32(p.payload.data() + 4), p.status);
        return out;
    }

    uint32_t flags = 0;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Received> packets;
    bool closed = false;
};

}  // namespace printpeer
