// Qt images of the module's icons.
#pragma once

#include "icon.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace kplat::qt {

QImage ToQImage(const res::IconImage& image);
// Every size of the group, the deepest image of each, and the larger renderings, as one
// window icon.
QIcon ToQIcon(const res::IconObject& icon);
// The icon behind a handle with all its sizes; empty for an unknown handle.
QIcon IconOfHandle(HICON icon);
// The icon drawn size x size logical pixels at a device pixel ratio: the group's image for
// that many device pixels (the largest image where none is as large, never a smaller one),
// smoothly scaled to them.
QPixmap IconPixmap(std::span<const res::IconImage> images, int size, qreal dpr);

} // namespace kplat::qt
