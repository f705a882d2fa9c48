// Draws the application icon, a folder with a tick on its front on a transparent background,
// and writes it in the forms the program and the desktop need. The drawing is computed, so
// the output is the same on every run.
//
//   make_icon OUTPUT.ico              the icon group: nine classic DIB images, 48, 32 and 16
//                                     pixels square, each at 4, 8 and 24 bits per pixel
//   make_icon --png SIZE OUTPUT.png   one RGBA PNG of SIZE pixels, for the desktop's icon theme
//   make_icon --svg OUTPUT.svg        the same drawing, scalable
//   make_icon --png-ico OUTPUT.ico SIZE...
//                                     an icon file of PNG images, one per SIZE (up to 256), for
//                                     the window's icon list beyond the group's sizes
//
// The PNGs use stored (uncompressed) deflate blocks, which keeps this tool free of a
// compression library.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// One drawn image: colour per pixel (top row first) and coverage (false = transparent).
struct Picture {
    int size = 0;
    std::vector<Rgb> colour;
    std::vector<bool> opaque;
};

constexpr Rgb kOutline{92, 54, 12};
constexpr Rgb kBack{201, 132, 30};
constexpr Rgb kFrontTop{255, 212, 96};
constexpr Rgb kFrontBottom{236, 168, 44};
constexpr Rgb kTick{24, 120, 48};

Rgb mix(Rgb a, Rgb b, double t) {
    auto channel = [t](int x, int y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

double distanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The drawing, in a unit square: the folder's back (its tab and body), its front, and the
// tick, a stroke through three points with round ends.
struct Box {
    double x0, y0, x1, y1;
};
constexpr Box kTab{0.04, 0.14, 0.44, 0.30};
constexpr Box kBody{0.04, 0.22, 0.96, 0.88};
constexpr Box kFront{0.04, 0.36, 0.96, 0.88};
constexpr double kTickPoints[3][2] = {{0.28, 0.60}, {0.44, 0.75}, {0.74, 0.45}};
constexpr double kTickHalfWidth = 0.06;

// Pixel centres are sampled, then a one-pixel outline is added.
Picture draw(int size) {
    Picture pic;
    pic.size = size;
    const auto count = static_cast<std::size_t>(size * size);
    pic.colour.assign(count, Rgb{0, 0, 0});
    pic.opaque.assign(count, false);
    enum Part : std::uint8_t { None, Back, Front };
    std::vector<Part> part(count, None);

    auto inside = [](double u, double v, double x0, double y0, double x1, double y1) {
        return u >= x0 && u < x1 && v >= y0 && v < y1;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = (x + 0.5) / size, v = (y + 0.5) / size;
            Part p = None;
            if (inside(u, v, kTab.x0, kTab.y0, kTab.x1, kTab.y1) ||
                inside(u, v, kBody.x0, kBody.y0, kBody.x1, kBody.y1))
                p = Back;
            if (inside(u, v, kFront.x0, kFront.y0, kFront.x1, kFront.y1))
                p = Front;
            part[static_cast<std::size_t>(y * size + x)] = p;
        }
    }

    const double tickHalfWidth = std::max(0.75, size * kTickHalfWidth);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const auto i = static_cast<std::size_t>(y * size + x);
            if (part[i] == None)
                continue;
            pic.opaque[i] = true;
            auto at = [&](int xx, int yy) {
                if (xx < 0 || yy < 0 || xx >= size || yy >= size)
                    return None;
                return part[static_cast<std::size_t>(yy * size + xx)];
            };
            // Outline where the shape meets the background, and the fold between back and front.
            const bool edge = at(x - 1, y) == None || at(x + 1, y) == None ||
                              at(x, y - 1) == None || at(x, y + 1) == None ||
                              (part[i] == Front && at(x, y - 1) == Back);
            if (edge) {
                pic.colour[i] = kOutline;
                continue;
            }
            if (part[i] == Back) {
                pic.colour[i] = kBack;
                continue;
            }
            const double t = (y + 0.5 - kFront.y0 * size) / ((kFront.y1 - kFront.y0) * size);
            pic.colour[i] = mix(kFrontTop, kFrontBottom, std::clamp(t, 0.0, 1.0));
            // The tick: two strokes in pixel units so it stays solid at 16 pixels.
            const double px = x + 0.5, py = y + 0.5, s = size;
            const double d =
                std::min(distanceToSegment(px, py, kTickPoints[0][0] * s, kTickPoints[0][1] * s,
                                           kTickPoints[1][0] * s, kTickPoints[1][1] * s),
                         distanceToSegment(px, py, kTickPoints[1][0] * s, kTickPoints[1][1] * s,
                                           kTickPoints[2][0] * s, kTickPoints[2][1] * s));
            if (d <= tickHalfWidth)
                pic.colour[i] = kTick;
        }
    }
    return pic;
}

// The classic sixteen-colour palette.
const std::vector<Rgb>& vgaPalette() {
    static const std::vector<Rgb> palette = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    return palette;
}

// 256 colours: a 6x6x6 cube followed by 40 greys.
const std::vector<Rgb>& cubePalette() {
    static const std::vector<Rgb> palette = [] {
        std::vector<Rgb> p;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.push_back({static_cast<std::uint8_t>(r * 51),
                                 static_cast<std::uint8_t>(g * 51),
                                 static_cast<std::uint8_t>(b * 51)});
        for (int i = 0; i < 40; ++i) {
            const auto v = static_cast<std::uint8_t>(8 + i * 6);
            p.push_back({v, v, v});
        }
        return p;
    }();
    return palette;
}

std::uint8_t nearest(const std::vector<Rgb>& palette, Rgb c) {
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One icon image: BITMAPINFOHEADER (height doubled for the mask), palette, colour rows
// bottom-up, then the AND mask (1 = transparent) bottom-up; rows padded to 32 bits.
std::vector<std::uint8_t> encode(const Picture& pic, int bitCount) {
    const int n = pic.size;
    const std::vector<Rgb>* palette = bitCount == 4   ? &vgaPalette()
                                      : bitCount == 8 ? &cubePalette()
                                                      : nullptr;
    const int colourStride = ((n * bitCount + 31) / 32) * 4;
    const int maskStride = ((n + 31) / 32) * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(n));
    put32(out, static_cast<std::uint32_t>(2 * n));
    put16(out, 1);
    put16(out, static_cast<unsigned>(bitCount));
    put32(out, 0); // uncompressed
    put32(out, static_cast<std::uint32_t>((colourStride + maskStride) * n));
    put32(out, 0);
    put32(out, 0);
    put32(out, palette ? static_cast<std::uint32_t>(palette->size()) : 0);
    put32(out, 0);
    if (palette) {
        for (Rgb c : *palette) {
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(0);
        }
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(colourStride), 0);
        for (int x = 0; x < n; ++x) {
            const auto i = static_cast<std::size_t>(y * n + x);
            // Transparent pixels are black in the colour bitmap, so the mask alone decides.
            const Rgb c = pic.opaque[i] ? pic.colour[i] : Rgb{0, 0, 0};
            const auto ux = static_cast<std::size_t>(x);
            if (bitCount == 24) {
                row[ux * 3] = c.b;
                row[ux * 3 + 1] = c.g;
                row[ux * 3 + 2] = c.r;
            } else if (bitCount == 8) {
                row[ux] = nearest(*palette, c);
            } else {
                const std::uint8_t index = nearest(*palette, c);
                row[ux / 2] |= static_cast<std::uint8_t>(ux % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskStride), 0);
        for (int x = 0; x < n; ++x) {
            if (!pic.opaque[static_cast<std::size_t>(y * n + x)])
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = ~0u;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBig32(out, crc32(body.data(), body.size()));
}

// An 8-bit RGBA PNG of the picture: transparent pixels are 0, the rest opaque.
std::vector<std::uint8_t> png(const Picture& pic) {
    std::vector<std::uint8_t> raw; // filter byte 0, then RGBA per pixel, row by row
    for (int y = 0; y < pic.size; ++y) {
        raw.push_back(0);
        for (int x = 0; x < pic.size; ++x) {
            const auto i = static_cast<std::size_t>(y * pic.size + x);
            const Rgb c = pic.opaque[i] ? pic.colour[i] : Rgb{0, 0, 0};
            raw.insert(raw.end(),
                       {c.r, c.g, c.b, static_cast<std::uint8_t>(pic.opaque[i] ? 255 : 0)});
        }
    }
    std::vector<std::uint8_t> z = {0x78, 0x01}; // zlib header, no compression
    for (std::size_t pos = 0;;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.insert(z.end(), {static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(n),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                           static_cast<std::uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<long>(pos),
                 raw.begin() + static_cast<long>(pos + n));
        pos += n;
        if (last)
            break;
    }
    std::uint32_t a = 1, b = 0; // Adler-32 of the raw data
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(z, (b << 16) | a);

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    putBig32(ihdr, static_cast<std::uint32_t>(pic.size));
    putBig32(ihdr, static_cast<std::uint32_t>(pic.size));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// The same drawing as a scalable SVG, on a 48-unit square so that its outline is as wide as
// the 48-pixel image's: the outline is the back's shape, the fills are it inset by one unit.
std::string svg() {
    constexpr double n = 48, w = 1;
    auto u = [](double v) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", v * n);
        return std::string(text);
    };
    auto hex = [](Rgb c) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
        return std::string(text);
    };
    auto back = [&](double inset) {
        const double d = inset / n;
        return "M" + u(kTab.x0 + d) + "," + u(kTab.y0 + d) + " H" + u(kTab.x1 - d) + " V" +
               u(kBody.y0 + d) + " H" + u(kBody.x1 - d) + " V" + u(kBody.y1 - d) + " H" +
               u(kBody.x0 + d) + " Z";
    };
    const double d = w / n;
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
                      "viewBox=\"0 0 48 48\">\n";
    out += "  <defs><linearGradient id=\"front\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
           "<stop offset=\"0\" stop-color=\"" +
           hex(kFrontTop) + "\"/><stop offset=\"1\" stop-color=\"" + hex(kFrontBottom) +
           "\"/></linearGradient></defs>\n";
    out += "  <path d=\"" + back(0) + "\" fill=\"" + hex(kOutline) + "\"/>\n";
    out += "  <path d=\"" + back(w) + "\" fill=\"" + hex(kBack) + "\"/>\n";
    out += "  <rect x=\"" + u(kFront.x0) + "\" y=\"" + u(kFront.y0) + "\" width=\"" +
           u(kFront.x1 - kFront.x0) + "\" height=\"" + u(kFront.y1 - kFront.y0) + "\" fill=\"" +
           hex(kOutline) + "\"/>\n";
    out += "  <rect x=\"" + u(kFront.x0 + d) + "\" y=\"" + u(kFront.y0 + d) + "\" width=\"" +
           u(kFront.x1 - kFront.x0 - 2 * d) + "\" height=\"" + u(kFront.y1 - kFront.y0 - 2 * d) +
           "\" fill=\"url(#front)\"/>\n";
    out += "  <polyline points=\"";
    for (const auto& p : kTickPoints)
        out += u(p[0]) + "," + u(p[1]) + " ";
    out.pop_back();
    out += "\" fill=\"none\" stroke=\"" + hex(kTick) + "\" stroke-width=\"" +
           u(2 * kTickHalfWidth) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
    out += "</svg>\n";
    return out;
}

struct Entry {
    int size, bitCount;
    std::vector<std::uint8_t> data;
};

// ICONDIR, then one 16-byte ICONDIRENTRY per image (a size of 256 is written as 0), then the
// images.
std::vector<std::uint8_t> iconFile(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> file;
    put16(file, 0);
    put16(file, 1);
    put16(file, static_cast<unsigned>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        file.push_back(static_cast<std::uint8_t>(e.size));
        file.push_back(static_cast<std::uint8_t>(e.size));
        file.push_back(static_cast<std::uint8_t>(e.bitCount == 4 ? 16 : 0));
        file.push_back(0);
        put16(file, 1);
        put16(file, static_cast<unsigned>(e.bitCount));
        put32(file, static_cast<std::uint32_t>(e.data.size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const Entry& e : entries)
        file.insert(file.end(), e.data.begin(), e.data.end());
    return file;
}

bool write(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "make_icon: cannot write " << path << "\n";
        return false;
    }
    return true;
}

// A size from the command line: 1 to 256 pixels.
int sizeArgument(const char* text) {
    try {
        std::size_t used = 0;
        const int size = std::stoi(text, &used);
        return used == std::string(text).size() && size >= 1 && size <= 256 ? size : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int usage() {
    std::cerr << "usage: make_icon OUTPUT.ico | make_icon --png SIZE OUTPUT.png |"
                 " make_icon --svg OUTPUT.svg | make_icon --png-ico OUTPUT.ico SIZE...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--png") {
        const int size = argc == 4 ? sizeArgument(argv[2]) : 0;
        if (size == 0)
            return usage();
        return write(argv[3], png(draw(size))) ? 0 : 1;
    }
    if (mode == "--svg") {
        if (argc != 3)
            return usage();
        const std::string text = svg();
        return write(argv[2], std::vector<std::uint8_t>(text.begin(), text.end())) ? 0 : 1;
    }
    if (mode == "--png-ico") {
        std::vector<Entry> entries;
        for (int i = 3; i < argc; ++i) {
            const int size = sizeArgument(argv[i]);
            if (size == 0)
                return usage();
            entries.push_back({size == 256 ? 0 : size, 32, png(draw(size))});
        }
        if (entries.empty())
            return usage();
        return write(argv[2], iconFile(entries)) ? 0 : 1;
    }
    if (argc != 2 || mode.starts_with("--"))
        return usage();
    constexpr std::array sizes{48, 32, 16};
    constexpr std::array depths{4, 8, 24};
    std::vector<Entry> entries;
    for (int bitCount : depths) {
        for (int size : sizes)
            entries.push_back({size, bitCount, encode(draw(size), bitCount)});
    }
    return write(argv[1], iconFile(entries)) ? 0 : 1;
}
