// What a format's decoder keeps beside a frame's pixels while it decodes, read from the file's header.
//
// Most decoders work a band of rows at a time and need little beside the image they fill. Some keep a
// whole picture of their own, of a size the header tells:
// - libjpeg keeps every DCT coefficient of the image (64 of 2 bytes a block, each component at its own
//   sampling) when the image comes in more than one scan: progressive files, and baseline files whose
//   components are sent apart;
// - libwebp decodes a lossless image (and a lossless alpha plane) into a 32-bit picture of its own, and
//   Qt's reader holds the whole file while it decodes;
// - libtiff reads a whole strip or tile (its compressed bytes, then its samples) at a time;
// - Qt's icon reader holds the entry it decodes.
// A GIF's logical screen is its frame's pixels, charged as such (PageImageReader::AnnouncedSize).
#pragma once

#include <QByteArray>

#include <cstdint>

namespace ImageDecoder {

// Bytes the decoder of `content` (Qt's name of its format `format`, first frame `width` x `height`) takes
// beside the frame's pixels; 0 when it keeps nothing of the image's size. A header whose figures are
// damaged is charged what they claim, so that a page whose header claims too much is refused.
uint64_t WorkingBytes(const QByteArray& content, const QByteArray& format, uint32_t width, uint32_t height);

}  // namespace ImageDecoder
