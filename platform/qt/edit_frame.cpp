/*
 * Paints the border from cached images, so that repainting the edit's inside does not run the
 * style's drawing again. On a paint at a whole pixel ratio, the style option is built from the
 * edit's current state, the strips are renewed if anything they depend on has changed, and the
 * parts that meet the repainted region are copied. At a fractional ratio the style draws straight
 * to the widget and the cache is left alone.
 */
#include "edit_frame.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace kplat::qt {

EditFrame::EditFrame(QPlainTextEdit* edit) : QWidget(edit), m_edit(edit) {
    // The frame lies over the whole edit, so clicks must pass through it to reach the text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(edit->rect());
}

int EditFrame::Width(const QWidget* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    return edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
}

QStyleOptionFrame EditFrame::Option() const {
    QStyleOptionFrame option;
    option.initFrom(m_edit);
    option.rect = rect();
    option.lineWidth = Width(m_edit);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (m_edit->isReadOnly())
        option.state |= QStyle::State_ReadOnly;
    return option;
}

void EditFrame::paintEvent(QPaintEvent* event) {
    const QStyleOptionFrame option = Option();
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // Strips are cut in logical pixels, which at a ratio such as 1.5 need not end on whole device
    // pixels.
    if (ratio != std::floor(ratio)) {
        m_edit->style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, m_edit);
        return;
    }
    // Each repaint of the edit's inside repaints the frame above it. The style's lines, drawn
    // anew and clipped to the inside, cost more than the text; at a whole ratio the frame is
    // drawn once and its pixels copied where they meet what is repainted.
    Render(option, static_cast<int>(ratio));
    for (const Strip& strip : m_strips) {
        const QRegion part = event->region() & strip.rect;
        if (part.isEmpty())
            continue;
        painter.setClipRegion(part);
        painter.drawImage(strip.rect.topLeft(), strip.image);
    }
}

void EditFrame::Render(const QStyleOptionFrame& option, int ratio) {
    const qint64 palette = option.palette.cacheKey();
    // The state is part of the key, so a change of focus or of read-only draws the strips anew.
    if (option.state == m_state && size() == m_size && ratio == m_ratio && palette == m_palette &&
        m_edit->style() == m_style)
        return;
    m_state = option.state;
    m_size = size();
    m_ratio = ratio;
    m_palette = palette;
    m_style = m_edit->style();
    m_strips.clear();
    if (m_size.isEmpty())
        return;

    QImage whole(m_size * ratio, QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Qt::transparent);
    {
        QPainter painter(&whole);
        m_style->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, m_edit);
    }
    // How far in from the nearest edge the style drew, in logical pixels.
    int depth = 0;
    for (int y = 0; y < whole.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
        for (int x = 0; x < whole.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            // Counted in device pixels, then turned into a count of logical ones: at ratio 2, a
            // pixel 3 in from the edge gives 3 / 2 + 1 = 2.
            const int in = std::min({x, y, whole.width() - 1 - x, whole.height() - 1 - y});
            depth = std::max(depth, in / ratio + 1);
        }
    }
    const int w = m_size.width(), h = m_size.height();
    // Opposite strips would meet or overlap, as with depth 2 in a height of 4, so one image serves
    // for all.
    if (2 * depth >= std::min(w, h)) {
        m_strips.push_back({rect(), whole});
        return;
    }
    // The top and bottom strips take the corners and the sides fit between them, so no translucent
    // pixel is blended twice.
    const QRect parts[] = {{0, 0, w, depth},
                           {0, h - depth, w, depth},
                           {0, depth, depth, h - 2 * depth},
                           {w - depth, depth, depth, h - 2 * depth}};
    for (const QRect& part : parts) {
        QImage image = whole.copy(QRect(part.topLeft() * ratio, part.size() * ratio));
        image.setDevicePixelRatio(ratio);
        m_strips.push_back({part, std::move(image)});
    }
}

} // namespace kplat::qt
