// Qt images of the module's icons.
#pragma once

#include "icon.h"

#include <QIcon>
#include <QImage>

namespace kplat::qt {

QImage ToQImage(const res::IconImage& image);
// Every size of the group, the deepest image of each, as one window icon.
QIcon ToQIcon(std::span<const res::IconImage> images);
// The icon behind a handle with all its sizes; empty for an unknown handle.
QIcon IconOfHandle(HICON icon);

} // namespace kplat::qt
