/*
 * Decides whether the view draws its own title bars, and implements that bar as a child widget
 * along the top edge of its window. The constructor makes the tool buttons; resizeEvent places
 * them from the right edge and paintEvent fits the icon and title into what they leave, so both
 * rely on the order in which the buttons were added. Moving is handed to the window system and the
 * menu to the caller's function.
 */
#include "title_bar.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace kplat::qt {

namespace {

constexpr int kPadding = 4;

int IconExtent(const QWidget& w) {
    return w.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &w);
}

} // namespace

bool ViewDecoratesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

int TitleBar::HeightFor(const QWidget& window) {
    return std::max(window.fontMetrics().height(), IconExtent(window)) + 3 * kPadding;
}

TitleBar::TitleBar(QWidget* window, bool minimizeBox, std::function<void(const QPoint&)> openMenu)
    : QWidget(window), m_openMenu(std::move(openMenu)) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Title bar"));
    auto box = [this](QStyle::StandardPixmap icon, const QString& name, auto act) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon, nullptr, this));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(name);
        b->setAccessibleName(name);
        connect(b, &QToolButton::clicked, this, act);
        m_boxes.push_back(b);
    };
    // Close goes in first and so ends up rightmost. Here this->window() is the widget's method,
    // asked at click time; plain window would name the constructor's parameter.
    box(QStyle::SP_TitleBarCloseButton, QStringLiteral("Close"),
        [this] { this->window()->close(); });
    if (minimizeBox)
        box(QStyle::SP_TitleBarMinButton, QStringLiteral("Minimize"),
            [this] { this->window()->showMinimized(); });
    setGeometry(0, 0, window->width(), HeightFor(*window));
}

void TitleBar::resizeEvent(QResizeEvent*) {
    // With a 17 pixel font and 16 pixel icons the bar is 29 high and a box 21 wide; in a 300 pixel
    // window Close starts at x 275 and Minimize at 250.
    const int side = height() - 2 * kPadding;
    int right = width() - kPadding;
    for (QWidget* b : m_boxes) {
        right -= side;
        b->setGeometry(right, kPadding, side, side);
        right -= kPadding;
    }
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QWidget* w = window();
    const bool active = w->isActiveWindow();
    painter.fillRect(
        rect(), palette().color(active ? QPalette::Active : QPalette::Inactive, QPalette::Button));
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
    const int extent = IconExtent(*this);
    int left = kPadding * 2;
    if (!w->windowIcon().isNull()) {
        w->windowIcon().paint(&painter, QRect(left, (height() - extent) / 2, extent, extent));
        left += extent + kPadding * 2;
    }
    // The last box added is the leftmost, so the title ends one padding before it; in a window too
    // narrow for a title the width is held at 0.
    const int right = m_boxes.empty() ? width() : m_boxes.back()->x() - kPadding;
    const QRect text(left, 0, std::max(0, right - left), height());
    painter.setPen(
        palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(w->windowTitle(), Qt::ElideRight, text.width()));
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove(); // the compositor moves it while the button is held
    } else if (event->button() == Qt::RightButton) {
        m_openMenu(event->globalPosition().toPoint());
    }
    event->accept();
}

} // namespace kplat::qt
