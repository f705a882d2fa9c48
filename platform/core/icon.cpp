/*
 * Turns icon directories and DIB bytes from the resources into ARGB images, and keeps one icon
 * object per group behind the handles. LoadIconW finds the group, decodes its images on the first
 * request, chooses one for the standard size and caches the object, whose address is the handle.
 * IconFromHandle looks that address up in the same cache. A mutex guards the cache in both;
 * decoding and choosing share no state.
 */
#include "icon.h"

#include "byte_reader.h"
#include "resource_lookup.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kplat::res {

namespace {

constexpr int kStandardIconSize = 32;
constexpr int kMaxIconSize = 1024;
constexpr DWORD kUncompressed = 0; // BI_RGB
constexpr std::size_t kGroupEntrySize = 14;

// Bytes in one stored row, padded to whole 32-bit words: 17 pixels at 4 bits are 68 bits, (68 +
// 31) / 32 = 3 words, so 12 bytes.
std::size_t rowStride(int width, int bitCount) {
    return static_cast<std::size_t>((width * bitCount + 31) / 32) * 4;
}

bool isPng(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data.size() >= sizeof kSignature &&
           std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

// RT_ICON ids of a group directory, in its order.
std::vector<WORD> groupIconIds(std::span<const std::uint8_t> group) {
    ByteReader r(group);
    r.u16(); // reserved
    const WORD type = r.u16();
    const WORD count = r.u16();
    std::vector<WORD> ids;
    if (!r.ok() || type != 1)
        return ids;
    for (WORD i = 0; i < count; ++i) {
        // The id is the last two bytes of an entry, so the 12 before it are passed over.
        r.skip(kGroupEntrySize - 2); // size, colours, planes, depth, byte count
        const WORD id = r.u16();
        // A directory cut short keeps the ids read before the cut.
        if (!r.ok())
            break;
        ids.push_back(id);
    }
    return ids;
}

std::vector<IconImage> imagesOfGroup(const ResourceEntry& group) {
    std::vector<IconImage> images;
    for (WORD id : groupIconIds(group.data)) {
        const ResourceEntry* icon = FindResourceEntry(RT_ICON, MAKEINTRESOURCEW(id));
        // Images that are missing or cannot be decoded are left out, so the result may be shorter
        // than the directory, or empty.
        if (icon == nullptr)
            continue;
        if (std::optional<IconImage> image = DecodeIconImage(icon->data))
            images.push_back(std::move(*image));
    }
    return images;
}

// Icons loaded so far, one object per group; they live until the program ends.
struct IconCache {
    std::mutex mutex;
    // The key is the entry's address, so a group keeps its one object as long as lookups give the
    // same entry pointer.
    std::map<const ResourceEntry*, std::unique_ptr<IconObject>> icons;
};

IconCache& iconCache() {
    static IconCache cache;
    return cache;
}

} // namespace

std::optional<IconImage> DecodeIconImage(std::span<const std::uint8_t> dib) {
    if (isPng(dib))
        return std::nullopt;
    ByteReader r(dib);
    const DWORD headerSize = r.u32();
    const std::int32_t width = r.i32();
    const std::int32_t doubledHeight = r.i32();
    r.u16(); // planes
    const int bitCount = r.u16();
    const DWORD compression = r.u32();
    r.skip(12); // image size, resolution
    const DWORD coloursUsed = r.u32();
    if (!r.ok() || headerSize < 40 || headerSize > dib.size() || compression != kUncompressed)
        return std::nullopt;
    // The depths the module's icon group holds; anything else is refused.
    if (bitCount != 4 && bitCount != 8 && bitCount != 24)
        return std::nullopt;
    // The height counts the colour bitmap and the mask; a negative one means top-down rows.
    const bool topDown = doubledHeight < 0;
    // Widened to 64 bits before the sign changes, because negating the lowest 32-bit value would
    // overflow. Both 64 and -64 give a height of 32.
    const std::int64_t height = (topDown ? -std::int64_t{doubledHeight} : doubledHeight) / 2;
    // The upper limit also keeps the int arithmetic in rowStride and the size of the pixel buffer
    // within bounds.
    if (width <= 0 || width > kMaxIconSize || height <= 0 || height > kMaxIconSize)
        return std::nullopt;

    ByteReader body(dib, headerSize);
    std::vector<std::uint32_t> palette;
    if (bitCount <= 8) {
        const std::size_t maxColours = std::size_t{1} << bitCount;
        // A count of zero, or one beyond what the depth can index, means a full palette: 16
        // colours at 4 bits, 256 at 8.
        const std::size_t colours =
            coloursUsed == 0 || coloursUsed > maxColours ? maxColours : coloursUsed;
        for (std::size_t i = 0; i < colours; ++i) {
            const std::uint32_t bgrx = body.u32();
            palette.push_back(0xFF000000u | (bgrx & 0x00FFFFFFu));
        }
        // Filled up with opaque black, so that every index a pixel can hold is inside the palette
        // and the loop below needs no check.
        palette.resize(maxColours, 0xFF000000u);
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t colourStride = rowStride(width, bitCount);
    const std::size_t maskStride = rowStride(width, 1);
    std::span<const std::uint8_t> colours = body.bytes(colourStride * h);
    std::span<const std::uint8_t> mask = body.bytes(maskStride * h);
    // The loops below index raw pointers, so both bitmaps must be there in full before they start.
    if (!body.ok() || colours.empty() || mask.empty())
        return std::nullopt;

    IconImage image;
    image.width = width;
    image.height = static_cast<int>(height);
    image.bitCount = bitCount;
    image.argb.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        // Bottom-up data stores the last row first: with a height of 32, output row 0 comes from
        // stored row 31. The mask rows follow the same order.
        const std::size_t stored = topDown ? y : h - 1 - y;
        const std::uint8_t* row = colours.data() + stored * colourStride;
        const std::uint8_t* maskRow = mask.data() + stored * maskStride;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t pixel = 0;
            switch (bitCount) {
            case 4:
                // The high half of a byte is the left pixel: 0x3A gives colour 3 at an even x and
                // colour 10 at the odd x after it.
                pixel = palette[x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F];
                break;
            case 8:
                pixel = palette[row[x]];
                break;
            default: // 24: BGR
                pixel = std::uint32_t{row[x * 3 + 2]} << 16 | std::uint32_t{row[x * 3 + 1]} << 8 |
                        row[x * 3];
                break;
            }
            // The mask decides: bit 1 is transparent, 0 opaque.
            const bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            image.argb[y * w + x] = transparent ? 0 : (pixel | 0xFF000000u);
        }
    }
    return image;
}

// The spans point into file, so its bytes must outlive them.
std::vector<std::span<const std::uint8_t>> IconFileImages(std::span<const std::uint8_t> file) {
    ByteReader r(file);
    r.u16(); // reserved
    const WORD type = r.u16();
    const WORD count = r.u16();
    std::vector<std::span<const std::uint8_t>> images;
    if (!r.ok() || type != 1)
        return images;
    for (WORD i = 0; i < count; ++i) {
        r.skip(8); // width, height, colours, reserved, planes, depth
        const DWORD size = r.u32();
        const DWORD offset = r.u32();
        // The size is compared with what remains after offset, since adding the two could wrap
        // around in 32 bits. One bad entry rejects the whole file.
        if (!r.ok() || offset > file.size() || size > file.size() - offset)
            return {};
        images.push_back(file.subspan(offset, size));
    }
    return images;
}

std::vector<IconImage> LoadIconGroupImages(UINT id) {
    const ResourceEntry* group = FindResourceEntry(RT_GROUP_ICON, MAKEINTRESOURCEW(id));
    if (group == nullptr)
        return {};
    return imagesOfGroup(*group);
}

const IconImage* ChooseIconImage(std::span<const IconImage> images, int size) {
    const IconImage* best = nullptr;
    auto rank = [size](const IconImage& image) {
        // Exact size first, then larger sizes from the nearest up, then smaller from the nearest
        // down; deeper colour breaks ties.
        const int side = std::max(image.width, image.height);
        // The large addend ranks smaller images behind all the larger ones accepted here: for size
        // 32, a side of 48 gives 16 and a side of 16 gives 100016.
        const int distance = side == size ? 0 : side > size ? side - size : 100000 + (size - side);
        return std::pair(distance, -image.bitCount);
    };
    for (const IconImage& image : images) {
        // The strict comparison keeps the earlier of two images that rank the same.
        if (best == nullptr || rank(image) < rank(*best))
            best = &image;
    }
    return best;
}

const IconObject* IconFromHandle(HICON hIcon) {
    if (hIcon == nullptr)
        return nullptr;
    IconCache& cache = iconCache();
    std::lock_guard lock(cache.mutex);
    for (const auto& [group, icon] : cache.icons) {
        // The handle is only compared, not dereferenced, so a stray value ends in null.
        if (reinterpret_cast<HICON>(icon.get()) == hIcon)
            return icon.get();
    }
    return nullptr;
}

} // namespace kplat::res

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    using namespace kplat::res;
    if (hInstance == nullptr || hInstance != AfxGetResourceHandle())
        return nullptr;
    const ResourceEntry* group = FindResourceEntry(RT_GROUP_ICON, lpIconName);
    if (group == nullptr)
        return nullptr;
    IconCache& cache = iconCache();
    std::lock_guard lock(cache.mutex);
    // This inserts an empty slot for a new group. When no image can be chosen the slot is erased
    // again, so a later call tries afresh.
    std::unique_ptr<IconObject>& icon = cache.icons[group];
    if (!icon) {
        std::vector<IconImage> images = imagesOfGroup(*group);
        const IconImage* chosen = ChooseIconImage(images, kStandardIconSize);
        if (chosen == nullptr) {
            cache.icons.erase(group);
            return nullptr;
        }
        auto object = std::make_unique<IconObject>();
        // chosen points into images, so it is copied before that vector is moved away.
        object->image = *chosen;
        object->images = std::move(images);
        if (group->name.IsOrdinal() && group->name.ordinal == kplat_module_large_icons_group)
            object->largePngs =
                IconFileImages({kplat_module_large_icons, kplat_module_large_icons_size});
        icon = std::move(object);
    }
    return reinterpret_cast<HICON>(icon.get());
}
