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
// manager does), and scrolls instead of growing.
class MultiLineEdit final : public QPlainTextEdit {
public:
    MultiLineEdit(const Window& window, QWidget* parent);
    void ShowText(std::u16string_view text);

private:
    HWND m_hwnd;
    QString m_shown;
    bool m_showing = false;
};

// A single-line edit; digits-only edits accept digits alone.
class SingleLineEdit final : public QLineEdit {
public:
    SingleLineEdit(const Window& window, QWidget* parent);
    void ShowText(std::u16string_view text);

private:
    HWND m_hwnd;
};

// A group box: an etched frame whose top line runs through the middle of its title, drawn
// behind the controls it frames.
class GroupFrame final : public QWidget {
public:
    explicit GroupFrame(QWidget* parent);
    void SetTitle(const QString& title);
    const QString& Title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
};

// Builds the widget for a control of a dialog; afterInput runs after each click it reports.
QWidget* CreateControlWidget(const Window& control, QWidget* dialog,
                             const std::function<void()>& afterInput);
// Copies the control's (or dialog's) current text into its widget when it differs.
void ShowWindowText(const Window& window, QWidget* widget);

// The window handle a widget stands for, null for other widgets.
HWND HandleOfWidget(const QObject* widget);
void SetHandleOfWidget(QObject* widget, HWND hwnd);

} // namespace kplat::qt
