// The widgets behind a dialog's controls. Each keeps the handle of its window object; texts
// arrive through ShowText when the view refreshes, and what the user types goes straight back
// to the window object.
#pragma once

#include "win_types.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>
#include <string_view>

namespace kplat {
struct Window;
}

namespace kplat::qt {

// A multi-line edit: shows "\r\n" as line breaks, never takes Enter or Tab itself (the dialog
// manager does), and scrolls instead of growing. Of a long text it holds only the beginning it
// can show, so that a deep folder's path costs a refresh no more than a short one; the whole
// text comes from the window object the moment the user reaches for it (a key, the mouse, the
// wheel, a menu, a drop), so what the user edits or copies is exact.
class MultiLineEdit final : public QPlainTextEdit {
public:
    MultiLineEdit(const Window& window, QWidget* parent);
    void ShowText(std::u16string_view text);
    // True while the widget holds only the beginning of the window's text.
    bool HoldsPart() const { return m_part; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;

private:
    void LoadWholeText();

    HWND m_hwnd;
    QWidget* m_frame = nullptr; // drawn above the viewport; null without a border
    QString m_shown;
    bool m_showing = false;
    bool m_part = false;
};

// A single-line edit; digits-only edits accept digits alone.
class SingleLineEdit final : public QLineEdit {
public:
    SingleLineEdit(const Window& window, QWidget* parent);
    void ShowText(std::u16string_view text);

private:
    HWND m_hwnd;
};

// A group box: an etched frame whose top line runs through the middle of its title, holding
// the controls it frames as its children (so that screen readers see a named group with its
// controls). Its enabled and visible state are its own drawing's, as a group box's are: its
// controls keep theirs.
class GroupFrame final : public QWidget {
public:
    explicit GroupFrame(QWidget* parent);
    void SetTitle(const QString& title);
    const QString& Title() const { return m_title; }
    void SetDrawnEnabled(bool enabled);
    void SetDrawn(bool drawn);
    // Takes a control of the dialog that lies within the frame as its child, where it was.
    void Hold(QWidget* control);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    bool m_enabled = true;
    bool m_drawn = true;
};

// Builds the widget for a control of a dialog; afterInput runs after each click it reports.
QWidget* CreateControlWidget(const Window& control, QWidget* dialog,
                             const std::function<void()>& afterInput);
// Copies the control's (or dialog's) current text into its widget when it differs.
void ShowWindowText(const Window& window, QWidget* widget);
// Shows the window's enabled or visible state in its widget.
void ShowEnabled(const Window& window, QWidget* widget);
void ShowVisible(const Window& window, QWidget* widget);
// Puts each control within a group box into the box's widget (the dialog's controls already
// have their widgets).
void GroupControls(const Window& dialog);

// The window handle a widget stands for, null for other widgets.
HWND HandleOfWidget(const QObject* widget);
void SetHandleOfWidget(QObject* widget, HWND hwnd);

} // namespace kplat::qt
