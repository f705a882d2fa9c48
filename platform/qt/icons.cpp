/*
 * Turns the module's decoded ARGB images and PNG data into Qt images, icons and pixmaps. ToQImage
 * does the pixel copy on which the others rely, while res::ChooseIconImage picks the image for a
 * wanted size. The results own their pixels, and a failed conversion or lookup gives an empty
 * object.
 */
#include "icons.h"

#include <cmath>
#include <cstring>
#include <set>

namespace kplat::qt {

QImage ToQImage(const res::IconImage& image) {
    QImage out(image.width, image.height, QImage::Format_ARGB32);
    // Too few pixels for the stated dimensions would make the row copies read past the end of the
    // data.
    if (out.isNull() || image.argb.size() < static_cast<std::size_t>(image.width) * image.height)
        return QImage();
    for (int y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(y), image.argb.data() + static_cast<std::size_t>(y) * image.width,
                    static_cast<std::size_t>(image.width) * sizeof(std::uint32_t));
    return out;
}

QIcon ToQIcon(const res::IconObject& object) {
    std::set<int> sizes;
    for (const res::IconImage& image : object.images)
        sizes.insert(image.width);
    QIcon icon;
    for (int size : sizes)
        if (const res::IconImage* best = res::ChooseIconImage(object.images, size))
            icon.addPixmap(QPixmap::fromImage(ToQImage(*best)));
    for (std::span<const std::uint8_t> png : object.largePngs) {
        const QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
        // A PNG is added only at a width that the plain images do not have.
        if (!image.isNull() && !sizes.contains(image.width()))
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon IconOfHandle(HICON icon) {
    const res::IconObject* object = res::IconFromHandle(icon);
    return object ? ToQIcon(*object) : QIcon();
}

QPixmap IconPixmap(std::span<const res::IconImage> images, int size, qreal dpr) {
    // Size 16 at ratio 1.5 asks for 24 device pixels; the result is at least 1.
    const int device = std::max(1, static_cast<int>(std::lround(size * dpr)));
    const res::IconImage* best = res::ChooseIconImage(images, device);
    if (!best)
        return QPixmap();
    QImage image = ToQImage(*best);
    if (image.width() != device || image.height() != device)
        image = image.scaled(device, device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Makes those 24 pixels count as 16 logical ones, or Qt would draw them larger.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace kplat::qt
