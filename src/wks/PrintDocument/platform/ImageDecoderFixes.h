// Page files that Qt's own readers decode wrong, decoded here with the format's library instead.
//
// Qt 6.4's TIFF reader announces a grey image with an alpha sample (associated or not) as opaque RGB and
// fills its transparent pixels black; its PNG reader writes a 16-bit RGB image with a transparent colour
// (tRNS) at 6 bytes a pixel into the 8-byte image it announced, bare or as an icon's entry. Such files are
// recognised from their content and decoded with libtiff (grey put onto white) or libpng (8 bits a channel,
// alpha kept) into 32-bit pixels in page memory, so that they print as they look. Nothing here allocates more than the frame's own 4 bytes
// a pixel (never more than Qt's announced layout was charged) and the libraries' row buffers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

class PageMemory;
class QIODevice;

namespace ImageDecoder {

enum class DecodeRoute { Qt, Libtiff, Libpng, LibpngInIcon };

// Which decoder reads a file's `content` right; `format` is Qt's name of the file's format.
DecodeRoute DecodeRouteFor(const QByteArray& content, const QByteArray& format);

// Decodes the first frame of `content` (width × height as announced) with the route's library into
// `memory`; `image` then describes it (ARGB32 or, already on white, RGB32). An imaging result code.
uint32_t DecodeWithLibrary(DecodeRoute route, const QByteArray& content, uint32_t width, uint32_t height, uint64_t limit,
                           PageMemory& memory, QImage& image);

// Whether the file ends before the rows of its first frame do (a file cut short in transfer): Qt's BMP and
// GIF readers print the missing rows black, its JPEG reader grey. Such a page is undecodable, as a damaged
// PNG is.
bool EndsEarly(const QByteArray& content, const QByteArray& format);

// For a BMP whose information header is of the 52- or 56-byte kinds (bit masks in the header), which Qt's
// reader refuses, its content as a device on which that header reads as the 108-byte kind Qt knows, the same
// masks in it; null for any other file. Nothing of the content is copied but the headers.
std::unique_ptr<QIODevice> WidenedBmp(const QByteArray& content);

}  // namespace ImageDecoder
