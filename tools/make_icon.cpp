// Draws the application icon, a folder with a tick on its front on a transparent background,
// with Qt's anti-aliasing painter, and writes it in the forms the program and the desktop need.
//
//   make_icon OUTPUT.ico              the icon group: nine classic DIB images, 48, 32 and 16
//                                     pixels square, each at 4, 8 and 24 bits per pixel, with
//                                     an AND mask for the background
//   make_icon --png SIZE OUTPUT.png   one RGBA PNG of SIZE pixels, for the desktop's icon theme
//   make_icon --svg OUTPUT.svg        the same drawing, scalable
//   make_icon --png-ico OUTPUT.ico SIZE...
//                                     an icon file of PNG images, one per SIZE (up to 256), for
//                                     the window's icon list beyond the group's sizes
//
// PNGs are written by Qt's image writer. The icon group's images have no alpha channel, only
// the mask, so their pixels are the drawing's where it covers at least half a pixel.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr QRgb kOutline = qRgb(92, 54, 12);
constexpr QRgb kBack = qRgb(201, 132, 30);
constexpr QRgb kFrontTop = qRgb(255, 214, 102);
constexpr QRgb kFrontBottom = qRgb(236, 166, 40);
constexpr QRgb kTick = qRgb(24, 120, 48);

// The drawing on a 48-unit square: the folder's back (its tab and body as one outline), its
// front, and the tick, a stroke through three points with round ends and joins.
constexpr double kUnits = 48;
constexpr double kLeft = 2, kRight = 46, kBottom = 42;
constexpr double kTabTop = 7, kTabRight = 18, kTabSlopeEnd = 22, kBodyTop = 12;
constexpr double kFrontTopY = 18;
constexpr double kCorner = 2.5;
constexpr std::array<QPointF, 3> kTickPoints{QPointF{14, 30}, QPointF{20, 36}, QPointF{33, 23}};
constexpr double kTickWidth = 5.5;

// The shapes at one size: in pixels, their outlines' edges on pixel boundaries so that the
// outline of one pixel stays sharp; in units (scalable) as they are.
struct Shapes {
    QPainterPath back, front;
    QList<QPointF> tick;
    double outline = 1, tickWidth = kTickWidth;
};

// A box with square top corners and rounded bottom ones, as one closed outline.
void FrontBox(QPainterPath& path, double x0, double y0, double x1, double y1, double r) {
    path.moveTo(x0, y0);
    path.lineTo(x1, y0);
    path.lineTo(x1, y1 - r);
    path.arcTo(x1 - 2 * r, y1 - 2 * r, 2 * r, 2 * r, 0, -90);
    path.lineTo(x0 + r, y1);
    path.arcTo(x0, y1 - 2 * r, 2 * r, 2 * r, 270, -90);
    path.closeSubpath();
}

Shapes MakeShapes(int size) {
    const bool scalable = size == 0;
    const double k = scalable ? 1.0 : size / kUnits;
    Shapes s;
    // One pixel of outline up to 48 pixels, thicker above.
    s.outline = scalable ? 1.0 : std::max(1.0, std::round(k));
    // An edge at u units lies on a pixel boundary; the outline is stroked half its width inside.
    auto at = [&](double u) { return scalable ? u : std::round(u * k); };
    const double half = s.outline / 2;
    const double x0 = at(kLeft) + half, x1 = at(kRight) - half, y1 = at(kBottom) - half;
    const double r = std::max(half, kCorner * k);

    const double tabTop = at(kTabTop) + half, bodyTop = at(kBodyTop) + half;
    s.back.moveTo(x0, tabTop + r);
    s.back.arcTo(x0, tabTop, 2 * r, 2 * r, 180, -90);
    s.back.lineTo(at(kTabRight), tabTop);
    s.back.lineTo(at(kTabSlopeEnd), bodyTop);
    s.back.lineTo(x1 - r, bodyTop);
    s.back.arcTo(x1 - 2 * r, bodyTop, 2 * r, 2 * r, 90, -90);
    s.back.lineTo(x1, y1 - r);
    s.back.arcTo(x1 - 2 * r, y1 - 2 * r, 2 * r, 2 * r, 0, -90);
    s.back.lineTo(x0 + r, y1);
    s.back.arcTo(x0, y1 - 2 * r, 2 * r, 2 * r, 270, -90);
    s.back.closeSubpath();

    FrontBox(s.front, x0, at(kFrontTopY) + half, x1, y1, r);
    // In pixels: whole pixels wide, never less than two, through pixel corners, so that it stays
    // a tick at 16 pixels, clear of the outline.
    for (QPointF p : kTickPoints)
        s.tick.append(scalable ? p : QPointF(at(p.x()), at(p.y())));
    s.tickWidth = scalable ? kTickWidth : std::max(2.0, std::round(kTickWidth * k));
    return s;
}

QLinearGradient FrontGradient(const QPainterPath& front) {
    const QRectF box = front.boundingRect();
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, QColor(kFrontTop));
    gradient.setColorAt(1, QColor(kFrontBottom));
    return gradient;
}

// The drawing at size pixels on a transparent background, anti-aliased unless asked not to be.
QImage Draw(int size, bool antialiased = true) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const Shapes s = MakeShapes(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    QPen outline(QColor(kOutline), s.outline, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    painter.setPen(outline);
    painter.setBrush(QColor(kBack));
    painter.drawPath(s.back);
    painter.setBrush(FrontGradient(s.front));
    painter.drawPath(s.front);
    painter.setPen(QPen(QColor(kTick), s.tickWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(s.tick.data(), static_cast<int>(s.tick.size()));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0); // for PNG: the most compression
    if (!writer.write(image)) {
        std::cerr << "make_icon: cannot encode a PNG: " << writer.errorString().toStdString()
                  << "\n";
        return {};
    }
    return bytes;
}

// The classic sixteen-colour palette.
QList<QRgb> VgaPalette() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// 256 colours: a 6x6x6 cube followed by 40 greys.
QList<QRgb> CubePalette() {
    QList<QRgb> p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.append(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; i < 40; ++i)
        p.append(qRgb(8 + i * 6, 8 + i * 6, 8 + i * 6));
    return p;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One icon image of size pixels: BITMAPINFOHEADER (height doubled for the mask), palette,
// colour rows bottom-up, then the AND mask (1 = transparent) bottom-up; rows padded to 32 bits.
// A pixel is opaque where the anti-aliased drawing covers at least half of it, at every depth;
// transparent pixels are black in the colour bitmap, so the mask alone decides. Palette images
// take each colour's nearest entry (Qt's conversion with a colour table); sixteen colours hold
// no blend of two, so that depth takes its colours from the drawing without anti-aliasing.
std::vector<std::uint8_t> Dib(int size, int bitCount) {
    const int n = size;
    const QImage drawing = Draw(size);
    const QImage sharp = bitCount == 4 ? Draw(size, false) : drawing;
    QImage solid = drawing.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (qAlpha(drawing.pixel(x, y)) < 128)
                solid.setPixel(x, y, qRgb(0, 0, 0));
            else if (bitCount == 4) // the sharp drawing's colour, or at its edge the outline's
                solid.setPixel(x, y,
                               qAlpha(sharp.pixel(x, y)) == 255 ? sharp.pixel(x, y) : kOutline);
        }
    const QList<QRgb> palette = bitCount == 4   ? VgaPalette()
                                : bitCount == 8 ? CubePalette()
                                                : QList<QRgb>();
    const QImage indexed =
        palette.isEmpty() ? QImage() : solid.convertToFormat(QImage::Format_Indexed8, palette);

    const int colourStride = ((n * bitCount + 31) / 32) * 4;
    const int maskStride = ((n + 31) / 32) * 4;
    std::vector<std::uint8_t> out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(n));
    Put32(out, static_cast<std::uint32_t>(2 * n));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bitCount));
    Put32(out, 0); // uncompressed
    Put32(out, static_cast<std::uint32_t>((colourStride + maskStride) * n));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(palette.size()));
    Put32(out, 0);
    for (QRgb c : palette)
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qGreen(c)),
                    static_cast<std::uint8_t>(qRed(c)), 0});
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(colourStride), 0);
        for (int x = 0; x < n; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            if (bitCount == 24) {
                const QRgb c = solid.pixel(x, y);
                row[ux * 3] = static_cast<std::uint8_t>(qBlue(c));
                row[ux * 3 + 1] = static_cast<std::uint8_t>(qGreen(c));
                row[ux * 3 + 2] = static_cast<std::uint8_t>(qRed(c));
            } else if (bitCount == 8) {
                row[ux] = static_cast<std::uint8_t>(indexed.pixelIndex(x, y));
            } else {
                const auto index = static_cast<std::uint8_t>(indexed.pixelIndex(x, y));
                row[ux / 2] |= static_cast<std::uint8_t>(ux % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskStride), 0);
        for (int x = 0; x < n; ++x)
            if (qAlpha(drawing.pixel(x, y)) < 128)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The drawing as a scalable SVG on the 48-unit square, from the same shapes.
std::string Svg() {
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        std::string s = text;
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
        return s;
    };
    auto point = [&](QPointF p) { return number(p.x()) + "," + number(p.y()); };
    auto pathData = [&](const QPainterPath& path) {
        std::string d;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.isMoveTo()) {
                d += (d.empty() ? "M" : " Z M") + point(e);
            } else if (e.isLineTo()) {
                d += " L" + point(e);
            } else if (e.isCurveTo()) {
                d += " C" + point(e) + " " + point(path.elementAt(i + 1)) + " " +
                     point(path.elementAt(i + 2));
                i += 2;
            }
        }
        return d + " Z";
    };
    auto hex = [](QRgb c) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
        return std::string(text);
    };
    const Shapes s = MakeShapes(0);
    const QRectF front = s.front.boundingRect();
    const std::string outline = "\" stroke=\"" + hex(kOutline) + "\" stroke-width=\"" +
                                number(s.outline) + "\" stroke-linejoin=\"round\"/>\n";
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
                      "viewBox=\"0 0 48 48\">\n";
    out += "  <defs><linearGradient id=\"front\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" +
           number(front.top()) + "\" x2=\"0\" y2=\"" + number(front.bottom()) +
           "\"><stop offset=\"0\" stop-color=\"" + hex(kFrontTop) +
           "\"/><stop offset=\"1\" stop-color=\"" + hex(kFrontBottom) +
           "\"/></linearGradient></defs>\n";
    out += "  <path d=\"" + pathData(s.back) + "\" fill=\"" + hex(kBack) + outline;
    out += "  <path d=\"" + pathData(s.front) + "\" fill=\"url(#front)" + outline;
    out += "  <polyline points=\"";
    for (QPointF p : s.tick)
        out += point(p) + " ";
    out.pop_back();
    out += "\" fill=\"none\" stroke=\"" + hex(kTick) + "\" stroke-width=\"" + number(s.tickWidth) +
           "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
    out += "</svg>\n";
    return out;
}

struct Entry {
    int size, bitCount;
    std::vector<std::uint8_t> data;
};

// ICONDIR, then one 16-byte ICONDIRENTRY per image (a size of 256 is written as 0), then the
// images.
std::vector<std::uint8_t> IconFile(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<unsigned>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        file.push_back(static_cast<std::uint8_t>(e.size));
        file.push_back(static_cast<std::uint8_t>(e.size));
        file.push_back(static_cast<std::uint8_t>(e.bitCount == 4 ? 16 : 0));
        file.push_back(0);
        Put16(file, 1);
        Put16(file, static_cast<unsigned>(e.bitCount));
        Put32(file, static_cast<std::uint32_t>(e.data.size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const Entry& e : entries)
        file.insert(file.end(), e.data.begin(), e.data.end());
    return file;
}

bool Write(const char* path, const char* data, std::size_t size) {
    QFile out(QString::fromLocal8Bit(path));
    if (size == 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size) || !out.flush()) {
        std::cerr << "make_icon: cannot write " << path << "\n";
        return false;
    }
    return true;
}

bool Write(const char* path, const std::vector<std::uint8_t>& bytes) {
    return Write(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A size from the command line: 1 to 256 pixels.
int SizeArgument(const char* text) {
    try {
        std::size_t used = 0;
        const int size = std::stoi(text, &used);
        return used == std::string(text).size() && size >= 1 && size <= 256 ? size : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int Usage() {
    std::cerr << "usage: make_icon OUTPUT.ico | make_icon --png SIZE OUTPUT.png |"
                 " make_icon --svg OUTPUT.svg | make_icon --png-ico OUTPUT.ico SIZE...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--png") {
        const int size = argc == 4 ? SizeArgument(argv[2]) : 0;
        if (size == 0)
            return Usage();
        const QByteArray png = Png(Draw(size));
        return Write(argv[3], png.constData(), static_cast<std::size_t>(png.size())) ? 0 : 1;
    }
    if (mode == "--svg") {
        if (argc != 3)
            return Usage();
        const std::string text = Svg();
        return Write(argv[2], text.data(), text.size()) ? 0 : 1;
    }
    if (mode == "--png-ico") {
        std::vector<Entry> entries;
        for (int i = 3; i < argc; ++i) {
            const int size = SizeArgument(argv[i]);
            if (size == 0)
                return Usage();
            const QByteArray png = Png(Draw(size));
            if (png.isEmpty())
                return 1;
            entries.push_back({size == 256 ? 0 : size, 32, {png.begin(), png.end()}});
        }
        if (entries.empty())
            return Usage();
        return Write(argv[2], IconFile(entries)) ? 0 : 1;
    }
    if (argc != 2 || mode.starts_with("--"))
        return Usage();
    constexpr std::array sizes{48, 32, 16};
    constexpr std::array depths{4, 8, 24};
    std::vector<Entry> entries;
    for (int bitCount : depths) {
        for (int size : sizes)
            entries.push_back({size, bitCount, Dib(size, bitCount)});
    }
    return Write(argv[1], IconFile(entries)) ? 0 : 1;
}
