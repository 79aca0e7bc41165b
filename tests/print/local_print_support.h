#pragma once
// The local print commands' tests: pages to print, commands run through the shell, and PDFs rendered back.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "pwg_reader.h"

namespace local_print_test {

// A white page with a black frame at its edges and a black block in its lower right corner.
inline QImage FramedPage(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    const int edge = std::max(8, width / 60);
    p.fillRect(0, 0, width, edge, Qt::black);
    p.fillRect(0, height - edge, width, edge, Qt::black);
    p.fillRect(0, 0, edge, height, Qt::black);
    p.fillRect(width - edge, 0, edge, height, Qt::black);
    p.fillRect(width - width / 5, height - height / 5, width / 5, height / 5, Qt::black);
    p.end();
    return image;
}

// A PNG without its pHYs chunk: an image that says nothing of its resolution, as scans and screenshots.
inline std::string WithoutResolution(const std::string& png)
{
    std::string out = png.substr(0, 8);
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                                uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        if (png.compare(at + 4, 4, "pHYs") != 0)
            out += png.substr(at, 12 + size_t(length));
        at += 12 + size_t(length);
    }
    return out;
}

// A command's exit status and its output (standard output and error together).
struct Ran {
    int status = -1;
    std::string output;
};

inline Ran RunCommand(const std::string& command)
{
    Ran ran;
    if (FILE* out = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;)
            ran.output.append(buf, n);
        const int status = pclose(out);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ran;
}

inline std::vector<std::string> PdfsNamed(const std::string& output)
{
    std::vector<std::string> pdfs;
    const std::regex line("the PDF is ([^\n]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        pdfs.push_back((*it)[1]);
    return pdfs;
}

struct Rendered {
    int width = 0, height = 0;                         // the sheet, in pixels at the rendering's resolution
    int left = 0, top = 0, right = -1, bottom = -1;    // the dark part
    QImage image;
    bool Dark(double x, double y) const { return qGray(image.pixel(int(x), int(y))) < 128; }
};

inline std::optional<Rendered> Render(const std::string& pdf, const std::string& dir, int dpi = 50)
{
    const std::string prefix = dir + "/sheet";
    if (std::system(("pdftoppm -gray -r " + std::to_string(dpi) + " -singlefile '" + pdf + "' '" + prefix + "'").c_str()) != 0)
        return std::nullopt;
    Rendered r;
    r.image = QImage(QString::fromStdString(prefix + ".pgm"));
    if (r.image.isNull())
        return std::nullopt;
    r.width = r.image.width();
    r.height = r.image.height();
    const PwgReader::Box box = PwgReader::BoxWhere(0, 0, r.width, r.height, [&](int x, int y) { return r.Dark(x, y); });
    r.left = box.Found() ? box.left : r.width;
    r.top = box.Found() ? box.top : r.height;
    r.right = box.right;
    r.bottom = box.bottom;
    return r;
}

}  // namespace local_print_test
