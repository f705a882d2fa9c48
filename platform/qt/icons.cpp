#include "icons.h"

#include <QPixmap>

#include <cstring>
#include <set>

namespace kplat::qt {

QImage ToQImage(const res::IconImage& image) {
    QImage out(image.width, image.height, QImage::Format_ARGB32);
    if (out.isNull() || image.argb.size() < static_cast<std::size_t>(image.width) * image.height)
        return QImage();
    for (int y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(y), image.argb.data() + static_cast<std::size_t>(y) * image.width,
                    static_cast<std::size_t>(image.width) * sizeof(std::uint32_t));
    return out;
}

QIcon ToQIcon(std::span<const res::IconImage> images) {
    std::set<int> sizes;
    for (const res::IconImage& image : images)
        sizes.insert(image.width);
    QIcon icon;
    for (int size : sizes)
        if (const res::IconImage* best = res::ChooseIconImage(images, size))
            icon.addPixmap(QPixmap::fromImage(ToQImage(*best)));
    return icon;
}

QIcon IconOfHandle(HICON icon) {
    const res::IconObject* object = res::IconFromHandle(icon);
    return object ? ToQIcon(object->images) : QIcon();
}

} // namespace kplat::qt
