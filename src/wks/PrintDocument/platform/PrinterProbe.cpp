#include "platform/PrinterProbe.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::PrinterProbe {

namespace {

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

using Clock = std::chrono::steady_clock;

// One deadline for the whole call: libcups retries a request after a time-out, so a per-wait
// limit alone would add up. The callback keeps waiting only while the deadline is ahead.
struct Deadline {
    Clock::time_point at;
};

int ContinueUntilDeadline(http_t*, void* data)
{
    return Clock::now() < static_cast<Deadline*>(data)->at ? 1 : 0;
}

int Ms(std::chrono::milliseconds limit)
{
    return static_cast<int>(limit.count() > 0 ? limit.count() : 1);
}

// Waits are cut into short slices so the deadline is checked often.
constexpr double kSliceSeconds = 0.1;

Http Connect(std::chrono::milliseconds limit, Deadline& deadline)
{
    int cancel = 0;
    deadline.at = Clock::now() + limit;
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, Ms(limit), &cancel));
    if (http)
        httpSetTimeout(http.get(), kSliceSeconds, ContinueUntilDeadline, &deadline);
    else if (errno == 0)
        errno = EHOSTUNREACH;
    return http;
}

}  // namespace

// Every request goes over our own connection: libcups calls given a null connection (and
// cupsGetNamedDest, even when given one) open a connection of their own that waits a minute.
struct Dests {
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~Dests() { cupsFreeDests(count, dests); }
};

bool GetDests(std::chrono::milliseconds limit, Dests& out)
{
    Deadline deadline;
    Http http = Connect(limit, deadline);
    if (!http)
        return false;
    out.count = cupsGetDests2(http.get(), &out.dests);
    if (out.count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        errno = EIO;
        return false;
    }
    return true;
}

std::optional<std::string> DefaultPrinterName(std::chrono::milliseconds limit)
{
    Dests d;
    if (!GetDests(limit, d))
        return std::nullopt;
    // The user's lpoptions choice is marked as the default, else the server's.
    const cups_dest_t* dest = cupsGetDest(nullptr, nullptr, d.count, d.dests);
    if (dest == nullptr || dest->name == nullptr) {
        errno = ENOENT;
        return std::nullopt;
    }
    return std::string(dest->name);
}

bool OpenAndClose(const std::string& name, std::chrono::milliseconds limit)
{
    Deadline deadline;
    Http http = Connect(limit, deadline);
    if (!http)
        return false;
    char uri[HTTP_MAX_URI];
    char resource[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", name.c_str()) < HTTP_URI_STATUS_OK ||
        httpAssembleURIf(HTTP_URI_CODING_ALL, resource, sizeof resource, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", name.c_str()) < HTTP_URI_STATUS_OK) {
        errno = EINVAL;
        return false;
    }
    // The path part of the assembled resource URI, with the name already encoded.
    const char* path = std::strstr(resource, "/printers/");
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
    ipp_t* response = cupsDoRequest(http.get(), request, path != nullptr ? path : "/");
    const bool ok = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(response);
    if (!ok)
        errno = ENOENT;
    return ok;
}

std::optional<std::vector<std::string>> PrinterNames(std::chrono::milliseconds limit)
{
    Dests d;
    if (!GetDests(limit, d))
        return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < d.count; ++i)
        if (d.dests[i].instance == nullptr)
            names.emplace_back(d.dests[i].name);
    return names;
}

}  // namespace platform::PrinterProbe
