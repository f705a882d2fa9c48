#include "dialog_widget.h"

#include "controls.h"
#include "gdi.h"
#include "input.h"
#include "placement.h"
#include "qt_view.h"
#include "text_convert.h"
#include "title_bar.h"
#include "window_api.h"
#include "window_registry.h"
#include "x11_window.h"

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace kplat::qt {

namespace {

Qt::WindowFlags FlagsFor(const Window& dialog) {
    // A fixed-size dialog: title, system menu and close box, no minimise or maximise box.
    const bool appWindow = (dialog.exStyle & WS_EX_APPWINDOW) || !dialog.owner;
    Qt::WindowFlags flags = appWindow ? Qt::Window : Qt::Dialog;
    // The view's own title bar, and no other decoration (Qt keeps a frameless window's flags
    // only without the boxes' hints).
    if (ViewDecoratesWindows() && (dialog.style & WS_CAPTION))
        return flags | Qt::FramelessWindowHint;
    flags |= Qt::CustomizeWindowHint;
    if (dialog.style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (dialog.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialog.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

} // namespace

DialogWidget::DialogWidget(const Window& dialog, QWidget* owner, std::function<void()> afterInput)
    : QWidget(owner, FlagsFor(dialog)), m_hwnd(dialog.handle), m_afterInput(std::move(afterInput)),
      m_menu(new QMenu(this)) {
    SetHandleOfWidget(this, m_hwnd);
    setAttribute(Qt::WA_KeyCompression, false);
    if (owner)
        setWindowModality(Qt::WindowModal);
    const int width = dialog.pixelRect.right - dialog.pixelRect.left;
    const int height = dialog.pixelRect.bottom - dialog.pixelRect.top;
    if (windowFlags() & Qt::FramelessWindowHint) {
        resize(width, height + TitleBar::HeightFor(*this));
        m_titleBar =
            new TitleBar(this, (dialog.style & WS_MINIMIZEBOX) != 0, [this](const QPoint& at) {
                if (const Window* w = FromHandle(m_hwnd); w && w->enabled)
                    OpenSystemMenu(at);
            });
    }
    setFixedSize(width, height + ClientOrigin().y());
    setFocusPolicy(Qt::NoFocus);
    installEventFilter(this);
    connect(m_menu, &QMenu::triggered, this, [this](QAction* action) {
        ChooseSystemCommand(m_hwnd, action->data().toUInt());
        m_afterInput();
    });
}

DialogWidget::~DialogWidget() = default;

QPoint DialogWidget::ClientOrigin() const {
    return QPoint(0, m_titleBar ? m_titleBar->height() : 0);
}

void DialogWidget::AdoptControl(QWidget* control) {
    control->installEventFilter(this);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) {
        SetHandleOfWidget(area->viewport(), HandleOfWidget(control));
        area->viewport()->installEventFilter(this);
    }
}

void DialogWidget::ShowPlaced() {
    PlaceOnScreen(*this);
    show();
    raise();
    activateWindow();
}

bool DialogWidget::HandleKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers();
    Key what;
    switch (key.key()) {
    case Qt::Key_Tab:
        if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        what = (mods & Qt::ShiftModifier) ? Key::BackTab : Key::Tab;
        break;
    case Qt::Key_Backtab:
        what = Key::BackTab;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        what = Key::Enter;
        break;
    case Qt::Key_Escape:
        what = Key::Escape;
        break;
    case Qt::Key_Space:
        if (!(mods & Qt::AltModifier))
            return false;
        what = Key::AltSpace;
        break;
    case Qt::Key_F10:
        if ((mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                     Qt::MetaModifier)) != Qt::ShiftModifier)
            return false;
        what = Key::Menu;
        break;
    case Qt::Key_Menu:
        what = Key::Menu;
        break;
    default:
        return false;
    }
    if (what == Key::BackTab)
        m_focusReason = Qt::BacktabFocusReason;
    PressKey(m_hwnd, what);
    m_focusReason = Qt::TabFocusReason;
    m_afterInput();
    return true;
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        return HandleKey(static_cast<const QKeyEvent&>(*event));
    case QEvent::ContextMenu:
        // The menu key as X11 reports it, before its key press: the dialog's menu, not the
        // control's own. A right click inside an edit keeps the edit's menu.
        if (static_cast<const QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            PressKey(m_hwnd, Key::Menu);
            m_afterInput();
            return true;
        }
        break;
    case QEvent::FocusIn: {
        // The user (or the window becoming active) focused a control: the core follows.
        const HWND control = HandleOfWidget(watched);
        if (control && control != m_hwnd && GetFocus() != control)
            UserFocus(control);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void DialogWidget::paintEvent(QPaintEvent*) {
    if (!FromHandle(m_hwnd))
        return;
    QPainter painter(this);
    painter.translate(ClientOrigin());
    SetViewPainter(m_hwnd, &painter);
    DispatchToWindow(m_hwnd, WM_PAINT, 0, 0);
    SetViewPainter(nullptr, nullptr);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The core decides: the close box sends the Cancel command, which ends the dialog.
    event->ignore();
    CloseBox(m_hwnd);
    m_afterInput();
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    // A right click on the background (or on a control without a menu of its own).
    const Window* w = FromHandle(m_hwnd);
    if (w && w->sysMenu && w->enabled)
        OpenSystemMenu(event->globalPos());
    event->accept();
}

void DialogWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        WindowStateChanged(m_hwnd, isMinimized());
        update();
    }
    if (m_titleBar &&
        (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::WindowIconChange ||
         event->type() == QEvent::ActivationChange))
        m_titleBar->update();
    QWidget::changeEvent(event);
}

void DialogWidget::BuildSystemMenu() {
    m_menu->clear();
    // An item's text may end in a tab and its shortcut, as menu texts are written: the item is
    // named by the part before it, and the shortcut is its key binding.
    auto add = [this](const QString& text, UINT id, bool enabled = true) {
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        QAction* action = m_menu->addAction(text.left(tab));
        if (tab >= 0) {
            action->setShortcut(QKeySequence(text.mid(tab + 1)));
            // Shown in the menu; the window's own keys already do what it says.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        action->setData(id);
        action->setEnabled(enabled);
    };
    const Window* w = FromHandle(m_hwnd);
    if (!w || !w->sysMenu)
        return;
    // What the window's styles let it do; windows of the layer have a fixed size, so there is
    // neither Size nor Maximize. Move is the window manager's move from the keyboard, offered
    // disabled where there is none (Wayland).
    const bool minimizable = (w->style & WS_MINIMIZEBOX) != 0;
    if (minimizable || (w->style & WS_MAXIMIZEBOX))
        add(QStringLiteral("&Restore"), SC_RESTORE, w->iconic);
    QWindow* handle = windowHandle();
    add(QStringLiteral("&Move"), SC_MOVE, !w->iconic && handle && CanStartKeyboardMove(*handle));
    if (minimizable)
        add(QStringLiteral("Mi&nimize"), SC_MINIMIZE, !w->iconic);
    m_menu->addSeparator();
    add(QStringLiteral("&Close\tAlt+F4"), SC_CLOSE);
    for (const MenuItem& item : w->sysMenu->items) {
        if (item.flags & MF_SEPARATOR)
            m_menu->addSeparator();
        else
            add(ToQString(item.text), item.id, (item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
    }
}

void DialogWidget::OpenSystemMenu(const QPoint& globalPos) {
    BuildSystemMenu();
    if (!m_menu->isEmpty())
        m_menu->popup(globalPos);
}

void DialogWidget::OpenSystemMenuAtFocus() {
    QPoint at = mapToGlobal(QPoint(0, 0));
    if (QWidget* focus = WidgetOf(GetFocus());
        focus && focus->window() == this && focus->isVisible())
        // A line below the control's top edge, within the control.
        at = focus->mapToGlobal(
            QPoint(0, std::min(focus->height(), focus->fontMetrics().height() + 4)));
    OpenSystemMenu(at);
}

void DialogWidget::GiveFocus(QWidget* control) {
    // The style draws keyboard focus only in windows that have seen a keyboard focus change.
    setAttribute(Qt::WA_KeyboardFocusChange);
    control->setFocus(m_focusReason);
    control->update();
}

} // namespace kplat::qt
