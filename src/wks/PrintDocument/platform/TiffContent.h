// libtiff over a page's content in memory, for the decoders that read a TIFF themselves.
#pragma once

#include <QByteArray>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace ImageDecoder {

// libtiff's messages would go to docrelay's standard error; a failed read is reported by its result.
inline int QuietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff reads the file's content from memory (the page's own mapping, "m" keeps libtiff from mapping it
// again).
struct TiffSource {
    QByteArray content;
    uint64_t at;
};

struct TiffFile {
    static tmsize_t Read(thandle_t h, void* buffer, tmsize_t bytes)
    {
        auto* s = static_cast<TiffSource*>(h);
        const uint64_t size = uint64_t(s->content.size());
        const uint64_t n = s->at >= size || bytes <= 0 ? 0 : std::min<uint64_t>(uint64_t(bytes), size - s->at);
        std::memcpy(buffer, s->content.constData() + s->at, size_t(n));
        s->at += n;
        return tmsize_t(n);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence)
    {
        auto* s = static_cast<TiffSource*>(h);
        const uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? uint64_t(s->content.size()) : 0;
        s->at = base + offset;
        return toff_t(s->at);
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return toff_t(static_cast<TiffSource*>(h)->content.size()); }

    TiffSource source;
    TIFF* tiff = nullptr;
    TIFFOpenOptions* options = nullptr;
    explicit TiffFile(const QByteArray& content, uint64_t limit) : source{content, 0}
    {
        options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, QuietTiff, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, QuietTiff, nullptr);
        // Strip and tile buffers are bounded by the page's own bound, whatever the directory claims.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<uint64_t>(limit, uint64_t(1) << 40)));
        tiff = TIFFClientOpenExt("page", "rm", &source, Read, Write, Seek, Close, Size, nullptr, nullptr, options);
    }
    ~TiffFile()
    {
        if (tiff)
            TIFFClose(tiff);
        if (options)
            TIFFOpenOptionsFree(options);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
};

}  // namespace ImageDecoder
