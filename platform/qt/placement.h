// Where the view puts a top-level window: centred on its owner, or on the screen's available
// area when it has none, and always with its title bar and its top-left corner on the screen.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace kplat::qt {

// The frame's top-left corner: centred on `around` (the owner's frame, or the available area)
// and moved inside `available`; along an axis where the frame is larger than the area, it
// starts where the area starts.
QPoint PlaceFrame(QSize frame, const QRect& around, const QRect& available);

// Places a top-level widget before it is shown. A resizable one larger than the available area
// is made smaller first. The frame the window manager adds is asked of it where it can say so
// beforehand; once the window is shown and its real frame is known, a window placed for
// another frame is placed again.
void PlaceOnScreen(QWidget& window);

} // namespace kplat::qt
