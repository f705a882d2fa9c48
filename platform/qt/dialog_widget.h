// The top-level window of a dialog: caption, icon, fixed size, its controls, the dialog
// manager's keys, the close box, painting through WM_PAINT and the layer's own system menu.
#pragma once

#include "win_types.h"

#include <QWidget>

#include <functional>

class QMenu;

namespace kplat::qt {
class TitleBar;
}

namespace kplat {
struct Window;
}

namespace kplat::qt {

class DialogWidget final : public QWidget {
public:
    // owner: the owner dialog's widget (the dialog is then modal to it), or null.
    DialogWidget(const Window& dialog, QWidget* owner, std::function<void()> afterInput);
    ~DialogWidget() override;

    HWND Handle() const { return m_hwnd; }
    // Where the dialog's client area starts within the widget: below the title bar where the
    // view draws one.
    QPoint ClientOrigin() const;
    // Routes the control's keys and focus changes through the dialog manager.
    void AdoptControl(QWidget* control);
    // Opens the system menu at a global position; choosing an item sends its command.
    void OpenSystemMenu(const QPoint& globalPos);
    // Opens it from the keyboard: at the control with the focus, else at the window's corner.
    void OpenSystemMenuAtFocus();
    // Gives one of the dialog's controls the focus the dialog manager moves: keyboard focus,
    // which the style draws.
    void GiveFocus(QWidget* control);
    // Shows the dialog at its place: centred on its owner, or on the screen, and never with its
    // title bar off the screen.
    void ShowPlaced();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool HandleKey(const QKeyEvent& key);
    void BuildSystemMenu();

    HWND m_hwnd;
    std::function<void()> m_afterInput;
    // Why the dialog manager moves the focus: Shift+Tab goes backwards, everything else forwards.
    Qt::FocusReason m_focusReason = Qt::TabFocusReason;
    QMenu* m_menu;                  // a child of this widget
    TitleBar* m_titleBar = nullptr; // a child of this widget where the view draws it
};

} // namespace kplat::qt
