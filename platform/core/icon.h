// Icons: the module's icon groups (RT_GROUP_ICON) and their images (RT_ICON), decoded from the
// classic DIB form, and the icon objects behind HICON handles.
#pragma once

#include "win_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Larger renderings of one icon group than the group holds (an icon file of PNG images), for
// window icon lists; linked in from kestrow_resources beside the .res.
extern "C" const unsigned char kplat_module_large_icons[];
extern "C" const std::size_t kplat_module_large_icons_size;
extern "C" const unsigned short kplat_module_large_icons_group;

namespace kplat::res {

// A decoded icon image. argb holds width * height pixels, top row first, as 0xAARRGGBB with
// straight (not premultiplied) alpha. Where the AND mask marks a pixel transparent the pixel is
// 0x00000000; every other pixel is opaque.
struct IconImage {
    int width = 0, height = 0, bitCount = 0;
    std::vector<std::uint32_t> argb;
};

// Decodes one RT_ICON resource (BITMAPINFOHEADER with doubled height, palette for 8 bits or
// fewer, colour bitmap, AND mask). Supports 4, 8 and 24 bits per pixel, uncompressed, the
// depths of the module's icon group; nothing for other depths, PNG-compressed or malformed data.
std::optional<IconImage> DecodeIconImage(std::span<const std::uint8_t> dib);

// The images of icon group id, in the group's order; empty when the group is missing.
std::vector<IconImage> LoadIconGroupImages(UINT id);

// The image to show at size x size: the deepest of that size; without one, the deepest of the
// smallest larger size, else of the largest size. Null for no images.
const IconImage* ChooseIconImage(std::span<const IconImage> images, int size);

// The images of an icon file (ICONDIR, as .ico files hold them) as stored: PNG or DIB bytes,
// in the file's order; empty for a malformed file.
std::vector<std::span<const std::uint8_t>> IconFileImages(std::span<const std::uint8_t> file);

// What an HICON stands for: the image chosen at the standard size, the group's images, and
// the module's larger renderings of the same icon (PNG bytes) where it has them.
struct IconObject {
    IconImage image;
    std::vector<IconImage> images;
    std::vector<std::span<const std::uint8_t>> largePngs;
};

// The object behind a handle from LoadIconW; null for any other value.
const IconObject* IconFromHandle(HICON hIcon);

} // namespace kplat::res

// Icon lpIconName (MAKEINTRESOURCE ordinal or name) of module hInstance (this module's handle)
// at the standard size, 32 x 32. Each group is loaded once and lives for the program; null
// when the module or the icon is unknown.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
