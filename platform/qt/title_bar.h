// The title bar the view draws itself where it decorates its windows: on Wayland, where the
// compositor may leave decoration to the program and Qt's own would offer maximise and
// minimise on a window that can do neither. It shows the window's icon and title and the boxes
// its styles allow; dragging it moves the window, a right click opens the window's menu.
#pragma once

#include <QWidget>

#include <functional>

namespace kplat::qt {

// Whether the view draws its dialogs' title bars itself (and asks for no other decoration).
bool ViewDecoratesWindows();

class TitleBar final : public QWidget {
public:
    // openMenu opens the window's menu at a global position.
    TitleBar(QWidget* window, bool minimizeBox, std::function<void(const QPoint&)> openMenu);
    // The bar's height for the window's font.
    static int HeightFor(const QWidget& window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(const QPoint&)> m_openMenu;
    std::vector<QWidget*> m_boxes; // right to left
};

} // namespace kplat::qt
