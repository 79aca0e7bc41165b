// Page files that Qt's own readers decode wrong, decoded here with the format's library instead.
//
// Qt 6.4's TIFF reader announces a grey image with an alpha sample (associated or not) as opaque RGB and
// fills its transparent pixels black; its PNG reader writes a 16-bit RGB image with a transparent colour
// (tRNS) at 6 bytes a pixel into the 8-byte image it announced. Such files are recognised from their headers
// and decoded with libtiff (grey put onto white) or libpng (8 bits a channel, alpha kept) into 32-bit pixels
// in page memory, so that they print as they look. Nothing here allocates more than the frame's own 4 bytes
// a pixel (never more than Qt's announced layout was charged) and the libraries' row buffers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

class PageMemory;

namespace ImageDecoder {

enum class DecodeRoute { Qt, Libtiff, Libpng };

// Which decoder reads a file's `content` right; `format` is Qt's name of the file's format.
DecodeRoute DecodeRouteFor(const QByteArray& content, const QByteArray& format);

// Decodes the first frame of `content` (width × height as announced) with the route's library into
// `memory`; `image` then describes it (ARGB32 or, already on white, RGB32). An imaging result code.
uint32_t DecodeWithLibrary(DecodeRoute route, const QByteArray& content, uint32_t width, uint32_t height, uint64_t limit,
                           PageMemory& memory, QImage& image);

}  // namespace ImageDecoder
