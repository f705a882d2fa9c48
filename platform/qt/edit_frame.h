// The border of a multi-line edit, drawn as a line edit's border and above everything of the
// edit. A scroll area draws its own frame below its viewport: at a fractional device pixel
// ratio the viewport, rounded out to whole device pixels, covers the frame's lines, and the
// style's one-pixel lines at a fractional origin fall outside the widget. Drawn last, over the
// whole edit, the frame keeps all four sides at any scale.
#pragma once

#include <QImage>
#include <QRect>
#include <QStyle>
#include <QWidget>

#include <vector>

class QPlainTextEdit;
class QStyleOptionFrame;

namespace kplat::qt {

class EditFrame final : public QWidget {
public:
    explicit EditFrame(QPlainTextEdit* edit);

    // The width of the border inside the edit's rectangle.
    static int Width(const QWidget* edit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A part of the frame as the style drew it, in the widget's coordinates.
    struct Strip {
        QRect rect;
        QImage image;
    };
    QStyleOptionFrame Option() const;
    // Draws the frame once for this option and ratio and keeps the strips along the edges
    // that hold every pixel it drew.
    void Render(const QStyleOptionFrame& option, int ratio);

    QPlainTextEdit* m_edit;
    // What the strips were drawn for.
    QStyle::State m_state = {};
    QSize m_size;
    int m_ratio = 0;
    qint64 m_palette = 0;
    const QStyle* m_style = nullptr;
    std::vector<Strip> m_strips;
};

} // namespace kplat::qt
