#include "placement.h"

#include "x11_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace kplat::qt {

namespace {

int PlaceAxis(int size, int aroundStart, int aroundSize, int areaStart, int areaSize) {
    if (size >= areaSize)
        return areaStart;
    return std::clamp(aroundStart + (aroundSize - size) / 2, areaStart,
                      areaStart + areaSize - size);
}

// The visible window that owns this one, if any.
QWidget* OwnerOf(const QWidget& window) {
    QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    return owner && owner->isVisible() ? owner : nullptr;
}

QMargins ToLogical(const QMargins& device, qreal ratio) {
    const auto up = [ratio](int v) { return static_cast<int>(std::ceil(v / ratio)); };
    return QMargins(up(device.left()), up(device.top()), up(device.right()), up(device.bottom()));
}

// The window manager's word on the window's frame, in whole logical pixels that cover it.
std::optional<QMargins> ManagersFrame(QWindow& handle) {
    if (const auto extents = FrameExtents(handle))
        return ToLogical(*extents, handle.devicePixelRatio());
    return std::nullopt;
}

// The frame the window will get: the window manager's word where it gives it beforehand, else
// the owner's frame (the same manager's), else none.
QMargins ExpectedFrame(QWidget& window, const QWidget* owner) {
    if (QWindow* handle = window.windowHandle())
        if (const auto frame = ManagersFrame(*handle))
            return *frame;
    if (owner && owner->windowHandle())
        return owner->windowHandle()->frameMargins();
    return QMargins();
}

void Place(QWidget& window, const QMargins& frame) {
    const QWidget* owner = OwnerOf(window);
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (window.minimumSize() != window.maximumSize()) {
        const QSize most = area.size().shrunkBy(frame);
        const QSize size = window.size().boundedTo(most).expandedTo(window.minimumSizeHint());
        if (size != window.size())
            window.resize(size);
    }
    const QRect around = owner ? owner->frameGeometry() : area;
    // Placed by the client area, which the window manager frames where it is: a place given
    // for the frame would be taken for the client area by Qt when it knows no frame yet.
    const QPoint corner = PlaceFrame(window.size().grownBy(frame), around, area);
    window.setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window.size()));
}

// Places the window again as it is shown, when its native window exists but is not yet on the
// screen, for the frame the window manager says it will add; and once more when the window is
// on the screen, if its real frame differs. Then goes.
class Placer final : public QObject {
public:
    explicit Placer(QWidget& window) : QObject(&window), m_widget(&window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget && event->type() == QEvent::Show) {
            m_widget->removeEventFilter(this);
            m_placedFor = ExpectedFrame(*m_widget, OwnerOf(*m_widget));
            Place(*m_widget, m_placedFor);
            if (QWindow* handle = m_widget->windowHandle())
                handle->installEventFilter(this);
            else
                deleteLater();
        } else if (auto* handle = qobject_cast<QWindow*>(watched);
                   handle && event->type() == QEvent::Expose && handle->isExposed()) {
            handle->removeEventFilter(this);
            const QMargins real = ManagersFrame(*handle).value_or(handle->frameMargins());
            if (m_widget && real != m_placedFor)
                Place(*m_widget, real);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    QMargins m_placedFor;
};

} // namespace

QPoint PlaceFrame(QSize frame, const QRect& around, const QRect& available) {
    return QPoint(PlaceAxis(frame.width(), around.left(), around.width(), available.left(),
                            available.width()),
                  PlaceAxis(frame.height(), around.top(), around.height(), available.top(),
                            available.height()));
}

void PlaceOnScreen(QWidget& window) {
    // A first place, for the owner's frame: a dialog that has one keeps it rather than taking
    // its toolkit's.
    Place(window, ExpectedFrame(window, OwnerOf(window)));
    new Placer(window);
}

} // namespace kplat::qt
