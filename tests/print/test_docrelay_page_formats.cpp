// Page files of every colour type, bit depth and container, made at run time with ImageMagick, printed through
// docrelay itself onto the virtual printer and read back from its raster: each printed page must match
// ImageMagick's own decode of the same file composited onto white, in colour where the page has colour; a
// file that cannot be decoded right must be refused as an undecodable page, never printed wrong.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "docrelay_in_session.h"
#include "docrelay_proc.h"
#include "docrelay_print_peer.h"
#include "platform/PageDecodeProcess.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::Session;

namespace {

constexpr const char* kGuid = "0badc0de-89ab-cdef-0123-456789abcd46";
constexpr const char* kRefused = "Unable to decode page <N = 1> for printing";
constexpr const char* kHelperPeak = "Decoder helper's peak: ";

// The standard output of a shell command; empty with `ok` false when it fails.
std::string Output(const std::string& command, bool* ok = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
    }
    const int status = p ? pclose(p) : -1;
    if (ok)
        *ok = status == 0;
    return out;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// What another decoder makes of a file's first frame: ImageMagick's pixels on white, 8 bits a channel.
struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::array<int, 3> At(int x, int y) const
    {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    bool HasChroma() const
    {
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) - std::min({rgb[i], rgb[i + 1], rgb[i + 2]}) > 16)
                return true;
        return false;
    }
};

Reference ReferenceOf(const std::string& path)
{
    Reference r;
    bool ok = false;
    std::istringstream(Output("identify -format '%w %h' '" + path + "[0]' 2>/dev/null", &ok)) >> r.width >> r.height;
    const std::string raw = Output("convert '" + path + "[0]' -colorspace sRGB -background white -alpha remove -alpha off "
                                   "-depth 8 rgb:- 2>/dev/null");
    if (ok && r.width > 0 && raw.size() == size_t(r.width) * size_t(r.height) * 3)
        r.rgb.assign(raw.begin(), raw.end());
    return r;
}

// The pattern every corpus file is made from, 41 x 33 (odd on purpose): a two-pixel opaque black frame that
// tells where and how large the page printed, four colour quadrants, a column of grey steps and a band whose
// left third is clear, middle third half covered and right third opaque.
constexpr int kW = 41, kH = 33;

std::string Pattern()
{
    std::string px(size_t(kW) * kH * 4, '\0');
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::array<int, 4> c{0, 0, 0, 255};
            if (x >= 2 && y >= 2 && x < kW - 2 && y < kH - 2) {
                const bool right = x >= kW / 2, low = y >= kH / 2;
                c = low ? (right ? std::array{255, 255, 0, 255} : std::array{0, 0, 255, 255})
                        : (right ? std::array{0, 255, 0, 255} : std::array{255, 0, 0, 255});
                if (x >= 18 && x < 23)
                    c = {y * 7, y * 7, y * 7, 255};
                if (y >= 12 && y < 18)
                    c = {200, 60, 140, x < 14 ? 0 : x < 28 ? 128 : 255};
            }
            for (int i = 0; i < 4; ++i)
                px[(size_t(y) * kW + size_t(x)) * 4 + size_t(i)] = char(c[size_t(i)]);
        }
    return px;
}

enum class Post { None, TopDown, IconAroundPng, IconAroundBmp, CutShort };
enum class Expect { Prints, Refused };

struct Case {
    const char* name;   // also the file's name, its extension telling ImageMagick the format
    const char* ops;    // ImageMagick options between reading the pattern and writing the file
    Post post = Post::None;
    Expect expect = Expect::Prints;
    int tolerance = 4;   // levels a channel may differ (decoders of lossy formats round differently)
};

// A bottom-up BMP (40-byte header, no colour table) turned top-down: its height negated, its rows reversed.
std::string TopDown(std::string bmp)
{
    int32_t offset = 0, width = 0, height = 0;
    uint16_t bpp = 0;
    std::memcpy(&offset, &bmp[10], 4);
    std::memcpy(&width, &bmp[18], 4);
    std::memcpy(&height, &bmp[22], 4);
    std::memcpy(&bpp, &bmp[28], 2);
    const size_t stride = ((size_t(bpp) * size_t(width) + 31) / 32) * 4;
    std::string rows = bmp.substr(size_t(offset), stride * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(&bmp[size_t(offset) + size_t(y) * stride], &rows[size_t(height - 1 - y) * stride], stride);
    const int32_t negative = -height;
    std::memcpy(&bmp[22], &negative, 4);
    return bmp;
}

// An icon whose one entry is `image`: a PNG file as it is, or a BMP file's bitmap (header and rows, its
// height doubled for the mask) followed by an all-opaque mask.
std::string IconAround(const std::string& image, bool png)
{
    std::string entryData = image;
    uint16_t bpp = 32;
    if (!png) {
        entryData = image.substr(14);
        int32_t height = 0;
        std::memcpy(&height, &entryData[8], 4);
        std::memcpy(&bpp, &entryData[14], 2);
        const int32_t doubled = 2 * height;
        std::memcpy(&entryData[8], &doubled, 4);
        entryData.append(size_t((kW + 31) / 32 * 4) * size_t(height), '\0');
    }
    std::string ico("\0\0\1\0\1\0", 6);
    std::string entry(16, '\0');
    entry[0] = char(kW);
    entry[1] = char(kH);
    entry[4] = 1;
    entry[6] = char(bpp);
    const uint32_t size = uint32_t(entryData.size()), offset = 22;
    std::memcpy(&entry[8], &size, 4);
    std::memcpy(&entry[12], &offset, 4);
    return ico + entry + entryData;
}

class DocrelayPageFormats : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_OUT").empty())
            GTEST_SKIP() << kNeedsTestServices;
        if (Output("command -v convert identify").empty())
            GTEST_SKIP() << "ImageMagick (convert, identify) is not installed";
        out = Env("SERVICES_IPPEVE_OUT");
        before = print_server_peer::ListFolder(out);
        corpus = dir / "corpus";
        std::filesystem::create_directories(corpus);
        WriteBytes(corpus + "/pattern.rgba", Pattern());
        StartWithCups(kGuid);
        OpenPrinters(session, {"Sim"});
    }
    void TearDown() override { StopAtEnd(); }

    // Makes a case's file from the pattern; its path, empty when ImageMagick failed.
    std::string Make(const Case& c)
    {
        // An icon's entry is written as a PNG or BMP file first.
        const char* as = c.post == Post::IconAroundPng ? "png:" : c.post == Post::IconAroundBmp ? "bmp3:" : "";
        const std::string path = MakeWith(c.name, "-size " + std::to_string(kW) + "x" + std::to_string(kH) +
                                                      " -depth 8 rgba:pattern.rgba " + c.ops, as);
        if (path.empty())
            return path;
        if (c.post == Post::TopDown)
            WriteBytes(path, TopDown(ReadBytes(path)));
        else if (c.post == Post::IconAroundPng || c.post == Post::IconAroundBmp)
            WriteBytes(path, IconAround(ReadBytes(path), c.post == Post::IconAroundPng));
        else if (c.post == Post::CutShort)   // as a transfer cut off halfway would leave it
            WriteBytes(path, ReadBytes(path).substr(0, ReadBytes(path).size() / 2));
        return path;
    }
    // Runs ImageMagick with `args` writing the corpus file `name` (as format `as`, else by its extension).
    std::string MakeWith(const std::string& name, const std::string& args, const std::string& as = "")
    {
        const std::string path = corpus + "/" + name;
        bool ok = false;
        Output("cd '" + corpus + "' && convert " + args + " +repage '" + as + path + "' 2>&1", &ok);
        return ok ? path : std::string();
    }

    // The newest raster the virtual printer kept since the test began, once there are `count`.
    std::optional<PwgReader::Page> RasterNumber(size_t count)
    {
        std::vector<std::pair<int, std::string>> found;
        const bool kept = WaitUntil([&] {
            found.clear();
            for (const auto& name : print_server_peer::ListFolder(out))
                if (!before.count(name) && name.size() > 4 && name.substr(name.size() - 4) == ".pwg")
                    found.emplace_back(std::atoi(name.c_str()), out + "/" + name);
            return found.size() >= count;
        }, kSanitizerSlowdown * 20s);
        if (!kept)
            return std::nullopt;
        std::sort(found.begin(), found.end());
        auto pages = PwgReader::ReadFile(found[count - 1].second);
        if (pages.size() != 1)
            return std::nullopt;
        return std::move(pages[0]);
    }

    void CheckCases(std::span<const Case> cases);

    // Prints one page file as a document of its own: the final command, and the printed sheet when it
    // completed.
    std::pair<uint32_t, std::optional<PwgReader::Page>> Print(const std::string& bytes)
    {
        const uint32_t virt = nextVirt++;
        if (!session.Document(virt, printers["Sim"], {bytes}))
            return {0, std::nullopt};
        const auto final = session.Final(virt, kSanitizerSlowdown * 60s);
        if (!final)
            return {0, std::nullopt};
        if (final->first != JobControl_Completed)
            return {final->first, std::nullopt};
        return {final->first, RasterNumber(++printed)};
    }

    Session session;
    std::string out, corpus;
    std::set<std::string> before;
    uint32_t nextVirt = 4601;
    size_t printed = 0;
};

// Where a page of `width` x `height` printed on the sheet, found from its dark frame: the sheet position of
// each page pixel's centre.
struct Placement {
    bool found = false;
    double left = 0, top = 0, sx = 1, sy = 1;
    std::pair<unsigned, unsigned> Centre(int x, int y) const
    {
        return {unsigned(left + (x + 0.5) * sx), unsigned(top + (y + 0.5) * sy)};
    }
};

Placement Place(const PwgReader::Page& sheet, int width, int height)
{
    const auto box = PwgReader::DarkBox(sheet, 0, 0, int(sheet.width), int(sheet.height));
    Placement p;
    if (!box.Found())
        return p;
    p.found = true;
    p.left = box.left;
    p.top = box.top;
    p.sx = double(box.right - box.left + 1) / width;
    p.sy = double(box.bottom - box.top + 1) / height;
    return p;
}

// How far the printed page is from the reference: the largest channel difference over every page pixel,
// and how many pixels differ by more than `tolerance`.
struct Difference {
    int worst = 0;
    size_t beyond = 0, pixels = 0;
    void Add(int diff, int tolerance)
    {
        worst = std::max(worst, diff);
        beyond += diff > tolerance;
        ++pixels;
    }
};

// The largest channel difference between the reference's pixel (x, y) and the sheet where it printed (white
// off the sheet).
int DifferenceAt(const PwgReader::Page& sheet, const Placement& place, const Reference& ref, int x, int y)
{
    const auto [sx, sy] = place.Centre(x, y);
    std::array<int, 3> want = ref.At(x, y), got{255, 255, 255};
    if (sx < sheet.width && sy < sheet.height)
        got = sheet.Rgb(sx, sy);
    if (sheet.bitsPerPixel != 24) {
        // A grey raster holds the level of the page's colour.
        const int grey = (want[0] * 77 + want[1] * 150 + want[2] * 29) >> 8;
        want = {grey, grey, grey};
        if (sheet.bitsPerPixel == 1)
            want.fill(grey < 128 ? 0 : 255);
    }
    int diff = 0;
    for (size_t i = 0; i < 3; ++i)
        diff = std::max(diff, std::abs(want[i] - got[i]));
    return diff;
}

Difference Compare(const PwgReader::Page& sheet, const Reference& ref, int tolerance)
{
    Difference d;
    const Placement place = Place(sheet, ref.width, ref.height);
    if (!place.found)
        return {256, 1, 1};
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
            d.Add(DifferenceAt(sheet, place, ref, x, y), tolerance);
    return d;
}

// The corpus, every case a document of its own.
const Case kCorpus[] = {
    // PNG: every colour type and bit depth, with and without a transparent colour or alpha, interlaced.
    {"grey1.png", "-alpha off -colorspace gray -monochrome -define png:color-type=0 -define png:bit-depth=1"},
    {"grey2.png", "-alpha off -colorspace gray -depth 2 -define png:color-type=0 -define png:bit-depth=2"},
    {"grey4.png", "-alpha off -colorspace gray -depth 4 -define png:color-type=0 -define png:bit-depth=4"},
    {"grey8.png", "-alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=8"},
    {"grey16.png", "-alpha off -colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16"},
    {"grey8-trns.png", "-channel A -threshold 50% +channel -colorspace gray -define png:color-type=0 -define png:bit-depth=8"},
    {"greyalpha8.png", "-colorspace gray -define png:color-type=4 -define png:bit-depth=8"},
    {"greyalpha16.png", "-colorspace gray -depth 16 -define png:color-type=4 -define png:bit-depth=16"},
    {"rgb8.png", "-alpha off -define png:color-type=2 -define png:bit-depth=8"},
    {"rgb16.png", "-alpha off -depth 16 -define png:color-type=2 -define png:bit-depth=16"},
    {"rgb8-trns.png", "-channel A -threshold 50% +channel -define png:color-type=2 -define png:bit-depth=8"},
    // (16-bit grey and RGB with a transparent colour: DeepPngsWithATransparentColourPrintTheirPixels.)
    {"palette1.png", "-alpha off -colors 2 -define png:color-type=3 -define png:bit-depth=1"},
    {"palette2.png", "-alpha off -colors 4 -define png:color-type=3 -define png:bit-depth=2"},
    {"palette4.png", "-alpha off -colors 16 -define png:color-type=3 -define png:bit-depth=4"},
    {"palette4-interlaced.png", "-alpha off -colors 16 -define png:color-type=3 -define png:bit-depth=4 -interlace PNG"},
    {"palette8.png", "-alpha off -colors 200 -define png:color-type=3 -define png:bit-depth=8"},
    {"palette8-trns.png", "-colors 64 -define png:color-type=3 -define png:bit-depth=8"},
    {"rgba8.png", "-define png:color-type=6 -define png:bit-depth=8"},
    {"rgba16.png", "-depth 16 -define png:color-type=6 -define png:bit-depth=16"},
    {"rgba8-interlaced.png", "-define png:color-type=6 -define png:bit-depth=8 -interlace PNG"},
    // BMP: 1, 4 and 8 bits with a palette (8 also run-length), 16 bits as bit fields, 24, 32 with alpha, top-down.
    {"bmp1.bmp", "-alpha off -monochrome -type Bilevel -define bmp:format=bmp3"},
    {"bmp4.bmp", "-alpha off -colors 16 -type Palette -define bmp:format=bmp3"},
    {"bmp8.bmp", "-alpha off -colors 200 -type Palette -define bmp:format=bmp3"},
    {"bmp8-rle.bmp", "-alpha off -colors 200 -type Palette -compress RLE -define bmp:format=bmp3"},
    // Five or six bits a channel widen to eight by shifting in Qt, by scaling in ImageMagick.
    {"bmp16-565.bmp", "-alpha off -define bmp:subtype=RGB565", Post::None, Expect::Prints, 8},
    {"bmp24.bmp", "-alpha off -type TrueColor -define bmp:format=bmp3"},
    {"bmp24-topdown.bmp", "-alpha off -type TrueColor -define bmp:format=bmp3", Post::TopDown},
    {"bmp32-alpha.bmp", "-type TrueColorAlpha -define bmp:format=bmp4"},
    // GIF with and without a transparent colour.
    {"opaque.gif", "-alpha off -colors 64"},
    {"transparent.gif", "-channel A -threshold 50% +channel -colors 64"},
    // TIFF: grey, RGB, palette and CMYK at 8 and 16 bits, associated and unassociated alpha, two pages.
    {"grey8.tif", "-alpha off -colorspace gray -depth 8"},
    {"grey16.tif", "-alpha off -colorspace gray -depth 16"},
    {"greyalpha8.tif", "-colorspace gray -depth 8 -define tiff:alpha=unassociated"},
    {"greyalpha16.tif", "-colorspace gray -depth 16 -define tiff:alpha=unassociated"},
    {"greyalpha8-associated.tif", "-colorspace gray -depth 8 -define tiff:alpha=associated"},
    {"rgb8.tif", "-alpha off -depth 8"},
    {"rgb16.tif", "-alpha off -depth 16"},
    {"rgba8.tif", "-depth 8 -define tiff:alpha=unassociated"},
    {"rgba16.tif", "-depth 16 -define tiff:alpha=unassociated"},
    {"rgba8-associated.tif", "-depth 8 -define tiff:alpha=associated"},
    {"palette8.tif", "-alpha off -colors 200 -type Palette -depth 8"},
    {"cmyk8.tif", "-alpha off -colorspace cmyk -depth 8"},
    // Qt's reader has no layout for 16-bit CMYK.
    {"cmyk16.tif", "-alpha off -colorspace cmyk -depth 16", Post::None, Expect::Refused},
    {"two-pages.tif", "-alpha off \\( +clone -negate \\) -depth 8"},
    // JPEG: grey, RGB and CMYK, baseline and progressive.
    {"grey.jpg", "-alpha off -colorspace gray -quality 92", Post::None, Expect::Prints, 8},
    {"rgb.jpg", "-alpha off -quality 92", Post::None, Expect::Prints, 8},
    {"cmyk.jpg", "-alpha off -colorspace cmyk -quality 92", Post::None, Expect::Prints, 8},
    {"grey-progressive.jpg", "-alpha off -colorspace gray -quality 92 -interlace JPEG", Post::None, Expect::Prints, 8},
    {"rgb-progressive.jpg", "-alpha off -quality 92 -interlace JPEG", Post::None, Expect::Prints, 8},
    {"cmyk-progressive.jpg", "-alpha off -colorspace cmyk -quality 92 -interlace JPEG", Post::None, Expect::Prints, 8},
    // WebP, lossy and lossless, with alpha.
    {"lossy-alpha.webp", "-quality 90", Post::None, Expect::Prints, 8},
    {"lossless-alpha.webp", "-define webp:lossless=true"},
    // Icons with a BMP entry and with a PNG entry.
    {"bmp-entry.ico", "-alpha off -type TrueColor", Post::IconAroundBmp},
    {"png-entry.ico", "-define png:color-type=6 -define png:bit-depth=8", Post::IconAroundPng},
    // Files whose data ends early are undecodable, as a damaged PNG is (ImageMagick refuses them too).
    {"cut-short.gif", "-alpha off -colors 64", Post::CutShort, Expect::Refused},
    {"cut-short.bmp", "-alpha off -type TrueColor -define bmp:format=bmp3", Post::CutShort, Expect::Refused},
};

// 16 bits a sample with a transparent colour: Qt 6.4's reader writes such a PNG at 6 bytes a pixel into the
// 8-byte image it announced.
const Case kDeepTransparentColour[] = {
    {"rgb16-trns.png", "-channel A -threshold 50% +channel -depth 16 -define png:color-type=2 -define png:bit-depth=16"},
    {"rgb16-trns-interlaced.png", "-channel A -threshold 50% +channel -depth 16 -define png:color-type=2 "
                                  "-define png:bit-depth=16 -interlace PNG"},
    {"grey16-trns.png", "-channel A -threshold 50% +channel -colorspace gray -depth 16 -define png:color-type=0 "
                        "-define png:bit-depth=16"},
    {"grey16-trns-interlaced.png", "-channel A -threshold 50% +channel -colorspace gray -depth 16 "
                                   "-define png:color-type=0 -define png:bit-depth=16 -interlace PNG"},
    {"rgb16-trns-entry.ico", "-channel A -threshold 50% +channel -depth 16 -define png:color-type=2 -define png:bit-depth=16",
     Post::IconAroundPng},
};

// Prints each case and compares it with the reference, one line of the table per case.
void DocrelayPageFormats::CheckCases(std::span<const Case> cases)
{
    std::printf("%-28s %-9s %-7s %6s %8s %s\n", "page file", "result", "raster", "worst", "beyond", "peak memory");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Make(c);
        ASSERT_FALSE(path.empty()) << "ImageMagick could not make " << c.name;
        const Reference ref = ReferenceOf(path);
        if (c.expect == Expect::Prints) {
            ASSERT_FALSE(ref.rgb.empty()) << "ImageMagick could not read " << c.name << " back";
        }
        const size_t refusedBefore = LogCount(kRefused), decodeFailedBefore = LogCount("] End. Result: 0 ");
        const size_t decodedBefore = LogCount(kHelperPeak);
        const auto [final, sheet] = Print(ReadBytes(path));
        if (final == JobControl_Cancel) {
            std::printf("%-28s %-9s\n", c.name, "refused");
            EXPECT_EQ(c.expect, Expect::Refused) << Log();
            // Refused as an undecodable page, after the decode's own failed end line.
            EXPECT_TRUE(WaitUntil([&] { return LogCount(kRefused) > refusedBefore; }, kSanitizerSlowdown * 10s)) << Log();
            EXPECT_GT(LogCount("] End. Result: 0 "), decodeFailedBefore);
            continue;
        }
        ASSERT_EQ(final, JobControl_Completed) << Log();
        ASSERT_TRUE(sheet) << "no raster for " << c.name;
        const Difference d = Compare(*sheet, ref, c.tolerance);
        // The decode's peak (its helper's resident size) stays within the page's charge, at most eight bytes
        // a pixel, and the helper's allowance.
        const uint64_t peakKiB = HelperPeakKiB(decodedBefore + 1);
        std::printf("%-28s %-9s %-7s %6d %8zu %8llu KiB\n", c.name, "printed", sheet->bitsPerPixel == 24 ? "srgb_8"
                    : sheet->bitsPerPixel == 8 ? "sgray_8" : "black_1", d.worst, d.beyond, (unsigned long long)peakKiB);
        EXPECT_NE(peakKiB, 0u) << "no helper peak logged";
        EXPECT_LE(peakKiB * 1024, uint64_t(ref.width) * uint64_t(ref.height) * 8 + ImageDecoder::kDecodeAllowance);
        EXPECT_EQ(c.expect, Expect::Prints);
        EXPECT_EQ(d.beyond, 0u) << d.beyond << " of " << d.pixels << " pixels differ by more than " << c.tolerance
                                << " levels (worst " << d.worst << ")";
        if (ref.HasChroma()) {
            EXPECT_EQ(sheet->bitsPerPixel, 24u) << "a colour page printed on a grey raster";
        }
    }
}

TEST_F(DocrelayPageFormats, EveryFormatPrintsAsAnotherDecoderSeesItOrIsRefused)
{
    CheckCases(kCorpus);
}

TEST_F(DocrelayPageFormats, DeepPngsWithATransparentColourPrintTheirPixels)
{
    CheckCases(kDeepTransparentColour);
}

// A page of few colours is stored with a palette; on a colour queue it prints in the palette's colours, not
// in their grey levels.
TEST_F(DocrelayPageFormats, PalettePagesPrintInTheirPalettesColours)
{
    const std::string quadrants = "-size 32x32 xc:red xc:lime +append \\( xc:blue xc:yellow +append \\) -append";
    const std::pair<const char*, std::string> files[] = {
        {"quadrants4.png", "-define png:color-type=3 -define png:bit-depth=4"},
        {"quadrants4.bmp", "-type Palette -colors 16 -define bmp:format=bmp3"},
    };
    const std::array<std::array<int, 3>, 4> colours{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}};
    for (const auto& [name, ops] : files) {
        SCOPED_TRACE(name);
        const std::string path = MakeWith(name, quadrants + " " + ops);
        ASSERT_FALSE(path.empty());
        const std::string bytes = ReadBytes(path);
        // Four bits a pixel with a palette, as asked of ImageMagick.
        ASSERT_EQ(bytes[1] == 'P' ? int(bytes[24]) * 16 + bytes[25] : int(bytes[28]), bytes[1] == 'P' ? 4 * 16 + 3 : 4);
        const auto [final, sheet] = Print(bytes);
        ASSERT_EQ(final, JobControl_Completed) << Log();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->bitsPerPixel, 24u);
        // Red and blue, the left half, are the dark part of the page.
        const Placement place = Place(*sheet, 32, 64);
        ASSERT_TRUE(place.found);
        for (size_t q = 0; q < 4; ++q) {
            const auto [x, y] = place.Centre(q % 2 ? 48 : 16, q < 2 ? 16 : 48);
            const auto got = sheet->Rgb(x, y);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], colours[q][i], 40) << "quadrant " << q << ", channel " << i;
        }
    }
}

// Grey marks on a clear background, as image tools store them (grey and alpha samples): only the marks print.
TEST_F(DocrelayPageFormats, GreyTiffWithAlphaPrintsOnlyItsMarks)
{
    const std::string square = "-size 2480x3508 xc:none -fill black -draw 'rectangle 1140,1654 1339,1853' "
                               "-colorspace gray -units PixelsPerInch -density 300";
    const std::pair<const char*, const char*> files[] = {
        {"square8.tif", "-depth 8 -define tiff:alpha=unassociated"},
        {"square16.tif", "-depth 16 -define tiff:alpha=unassociated"},
        {"square8-associated.tif", "-depth 8 -define tiff:alpha=associated"},
    };
    for (const auto& [name, ops] : files) {
        SCOPED_TRACE(name);
        const std::string path = MakeWith(name, square + " " + ops);
        ASSERT_FALSE(path.empty());
        const auto [final, sheet] = Print(ReadBytes(path));
        ASSERT_EQ(final, JobControl_Completed) << Log();
        ASSERT_TRUE(sheet);
        const auto box = PwgReader::DarkBox(*sheet, 0, 0, int(sheet->width), int(sheet->height));
        ASSERT_TRUE(box.Found());
        const int side = 200 * int(sheet->xdpi) / 300;
        EXPECT_NEAR(box.right - box.left + 1, side, side / 20);
        EXPECT_NEAR(box.bottom - box.top + 1, side, side / 20);
    }
}

// A 16 x 16 BMP with the 56-byte information header (bit masks for red, green, blue and alpha in it): a
// two-pixel black frame around colours that vary across and down.
std::string BmpWithVersion3Header()
{
    constexpr int kSide = 16;
    std::string px;
    for (int row = kSide - 1; row >= 0; --row)   // bottom-up
        for (int x = 0; x < kSide; ++x) {
            const bool frame = x < 2 || row < 2 || x >= kSide - 2 || row >= kSide - 2;
            const uint32_t v = frame ? 0xFF000000u : 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(row * 16) << 8 | 0x80u;
            px.append(reinterpret_cast<const char*>(&v), 4);
        }
    std::string header(14 + 56, '\0');
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&header[at], &v, 4); };
    header[0] = 'B';
    header[1] = 'M';
    put(2, uint32_t(header.size() + px.size()));
    put(10, uint32_t(header.size()));
    put(14, 56);
    put(18, kSide);
    put(22, kSide);
    put(26, 1 | 32 << 16);   // planes, bits a pixel
    put(30, 3);              // bit fields
    put(34, uint32_t(px.size()));
    // 8 dpi: two inches a side, larger than the sheet's unprintable borders, which a page's printed size
    // loses on each side.
    put(38, 315);
    put(42, 315);
    put(54, 0x00FF0000);
    put(58, 0x0000FF00);
    put(62, 0x000000FF);
    put(66, 0xFF000000);
    return header + px;
}

// A GIF whose logical screen is `side` x `side` (white, its background) and whose one frame is a single black
// pixel at its top left corner.
std::string GifScreenWithOnePixel(uint16_t side)
{
    std::string gif("GIF89a", 6);
    gif += char(side & 0xFF);
    gif += char(side >> 8);
    gif += char(side & 0xFF);
    gif += char(side >> 8);
    gif += std::string("\x80\x00\x00" "\xFF\xFF\xFF" "\x00\x00\x00", 9);   // two colours: white, black
    gif += std::string("\x2C\0\0\0\0\x01\0\x01\0\0", 10);               // a 1 x 1 frame at 0, 0
    gif += std::string("\x02\x02\x4C\x01\x00\x3B", 6);                       // clear, 1, end; trailer
    return gif;
}

// How far a large printed page is from the reference, at a grid of points away from its frame's edges
// (where a page scaled onto the sheet blends the frame into its neighbours). A page prints at its own
// resolution (`dpi`) from the sheet's printable corner, so a large one shows only its top left part: the
// grid then covers the part on the sheet.
Difference CompareInside(const PwgReader::Page& sheet, const Reference& ref, int dpi, int tolerance)
{
    Difference d;
    const auto box = PwgReader::DarkBox(sheet, 0, 0, int(sheet.width), int(sheet.height));
    if (!box.Found())
        return {256, 1, 1};
    // A page the sheet shows whole is placed by its frame; one cut at the sheet's edge by its resolution.
    Placement place = Place(sheet, ref.width, ref.height);
    if (box.right + 1 >= int(sheet.width) || box.bottom + 1 >= int(sheet.height)) {
        place.sx = double(sheet.xdpi) / dpi;
        place.sy = double(sheet.ydpi) / dpi;
    }
    const int shownW = std::min(ref.width, int((box.right - box.left + 1) / place.sx));
    const int shownH = std::min(ref.height, int((box.bottom - box.top + 1) / place.sy));
    constexpr int kGrid = 48;
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            const int x = shownW / 10 + gx * (shownW * 8 / 10) / kGrid, y = shownH / 10 + gy * (shownH * 8 / 10) / kGrid;
            d.Add(DifferenceAt(sheet, place, ref, x, y), tolerance);
        }
    return d;
}

// A page smaller than twice its sheet's unprintable border (16 x 16 at 96 dpi: 4.2 mm) prints, at its own
// size, as the other decoder sees it.
TEST_F(DocrelayPageFormats, APageSmallerThanTwiceTheBorderPrintsAtItsOwnSize)
{
    const Case small{"small-96dpi.bmp", "-sample 16x16! -alpha off -type TrueColor -units PixelsPerInch -density 96 "
                                        "-define bmp:format=bmp3"};
    const std::string path = Make(small);
    ASSERT_FALSE(path.empty()) << "ImageMagick could not make " << small.name;
    const Reference ref = ReferenceOf(path);
    ASSERT_EQ(ref.width, 16);
    const auto [final, sheet] = Print(ReadBytes(path));
    ASSERT_EQ(final, JobControl_Completed) << Log();
    ASSERT_TRUE(sheet) << "no raster";
    EXPECT_FALSE(LogHas("StretchDIBits failed")) << Log();
    const auto box = PwgReader::DarkBox(*sheet, 0, 0, int(sheet->width), int(sheet->height));
    ASSERT_TRUE(box.Found()) << "the page printed nothing on its " << sheet->media << " sheet";
    std::printf("%s: %d x %d device pixels at %u dpi on %s\n", small.name, box.right - box.left + 1, box.bottom - box.top + 1,
                sheet->xdpi, sheet->media.c_str());
    EXPECT_NEAR(box.right - box.left + 1, 16.0 * sheet->xdpi / 96, 2);
    EXPECT_NEAR(box.bottom - box.top + 1, 16.0 * sheet->ydpi / 96, 2);
    const Difference d = Compare(*sheet, ref, small.tolerance);
    EXPECT_EQ(d.beyond, 0u) << d.beyond << " of " << d.pixels << " pixels differ (worst " << d.worst << ")";
}

// Valid pages whose decoders keep a picture of their own beside the frame's pixels (coefficients of a
// progressive JPEG, a lossless WebP's picture, a GIF's whole screen) print, as another decoder sees them,
// and cost docrelay and its helper no more than the page's charge and the helper's allowance.
TEST_F(DocrelayPageFormats, PagesWhoseDecodersKeepAPictureOfTheirOwnPrint)
{
    // Colours that change smoothly across and down, in a black frame that tells where the page printed; at
    // `dpi` when it is not 0 (a WebP file holds none).
    // Made at half the size and enlarged, so that ImageMagick holds few images of the full size at once.
    auto picture = [](int w, int h, int dpi, const char* ops) {
        const std::string density = dpi ? "-units PixelsPerInch -density " + std::to_string(dpi) + " " : "";
        const std::string half = std::to_string(w / 2) + "x" + std::to_string(h / 2), turned = std::to_string(h / 2) + "x" +
                                 std::to_string(w / 2);
        return "-size " + half + " gradient:red-blue \\( -size " + turned + " gradient:white-gray40 -rotate 90 \\) " +
               "-compose multiply -composite -compose over -resize " + std::to_string(w) + "x" + std::to_string(h) +
               "! -shave 8x8 -bordercolor black -border 8 " + density + ops;
    };
    struct Large {
        const char* name;
        std::string args;   // ImageMagick's; empty: the bytes below
        std::string bytes;
        int dpi = 96;           // the page's resolution: as set, or the readers' own for none
        bool compared = true;   // false: the reference has no frame to place the page by
    };
    const Large cases[] = {
        {"a4-300-444-progressive.jpg", picture(2480, 3508, 300, "-sampling-factor 1x1 -quality 92 -interlace JPEG"), "", 300},
        {"a4-600-grey-progressive.jpg", picture(4961, 7016, 600, "-colorspace gray -quality 85 -interlace JPEG"), "", 600},
        {"a4-600-progressive.jpg", picture(4961, 7016, 600, "-sampling-factor 2x2 -quality 85 -interlace JPEG"), "", 600},
        {"photo24-420-progressive.jpg", picture(6000, 4000, 300, "-sampling-factor 2x2 -quality 85 -interlace JPEG"), "", 300},
        {"photo24-422-progressive.jpg", picture(6000, 4000, 300, "-sampling-factor 2x1 -quality 85 -interlace JPEG"), "", 300},
        {"photo12-lossless.webp", picture(4000, 3000, 0, "-define webp:lossless=true"), ""},
        {"a4-300-lossless.webp", picture(2480, 3508, 0, "-define webp:lossless=true"), ""},
        {"photo24-lossless.webp", picture(6000, 4000, 0, "-define webp:lossless=true"), ""},
        {"photo24-lossy.webp", picture(6000, 4000, 0, "-quality 80"), ""},
        // Two frames, the second the first's negative: a page prints its first.
        {"animated.webp", picture(1600, 1200, 0, "\\( +clone -negate \\) -delay 50 -loop 0 -quality 80"), ""},
        {"screen6000-frame1x1.gif", "", GifScreenWithOnePixel(6000), 96, false},
        {"version3-header.bmp", "", BmpWithVersion3Header(), 8},
    };
    std::printf("%-30s %-8s %6s %8s %10s %12s %12s\n", "page file", "result", "worst", "beyond", "charge MB", "docrelay KiB",
                "helper KiB");
    for (const Large& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = corpus + "/" + c.name;
        if (c.args.empty())
            WriteBytes(path, c.bytes);
        else
            path = MakeWith(c.name, c.args);
        ASSERT_FALSE(path.empty()) << "ImageMagick could not make " << c.name;
        if (std::string(c.name).find("animated") != std::string::npos) {
            EXPECT_NE(ReadBytes(path).find("ANMF"), std::string::npos) << "ImageMagick wrote no animation";
        }
        const Reference ref = ReferenceOf(path);
        ASSERT_FALSE(ref.rgb.empty()) << "ImageMagick could not read " << c.name << " back";
        const size_t decodedBefore = LogCount(kHelperPeak);
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        const auto [final, sheet] = Print(ReadBytes(path));
        ASSERT_EQ(final, JobControl_Completed) << Log();
        ASSERT_TRUE(sheet) << "no raster for " << c.name;
        const uint64_t docrelayKiB = docrelay_proc::StatusKiB(pid, "VmHWM"), helperKiB = HelperPeakKiB(decodedBefore + 1);
        const uint64_t charge = PageChargeBytes(decodedBefore + 1);
        const Difference d = c.compared ? CompareInside(*sheet, ref, c.dpi, 8) : Difference{};
        std::printf("%-30s %-8s %6d %8zu %10.1f %12llu %12llu\n", c.name, "printed", d.worst, d.beyond, double(charge) / 1e6,
                    (unsigned long long)docrelayKiB, (unsigned long long)helperKiB);
        EXPECT_EQ(d.beyond, 0u) << d.beyond << " of " << d.pixels << " points differ by more than 8 levels (worst " << d.worst << ")";
        EXPECT_NE(charge, 0u) << "no charge logged";
        EXPECT_NE(helperKiB, 0u) << "no helper peak logged";
        if (kMemoryFiguresAreDocrelays) {
            EXPECT_LE(helperKiB * 1024, charge + ImageDecoder::kDecodeAllowance);
            EXPECT_LE(docrelayKiB * 1024, charge + ImageDecoder::kDecodeAllowance);
        }
    }
}

}  // namespace
