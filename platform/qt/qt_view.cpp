#include "qt_view.h"

#include "accessibility.h"
#include "controls.h"
#include "dialog_widget.h"
#include "folder_picker.h"
#include "gdi.h"
#include "icon.h"
#include "icons.h"
#include "input.h"
#include "placement.h"
#include "sent_dispatcher.h"
#include "text_convert.h"
#include "window_api.h"
#include "window_registry.h"
#include "x11_window.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QWindow>

#include <algorithm>

namespace kplat::qt {

namespace {

// Texts reach the widgets at most this often (about 60 times a second).
constexpr std::chrono::milliseconds kRefreshInterval{16};

QWidget* ViewWidget(const Window* w) {
    return w ? static_cast<QWidget*>(w->viewData) : nullptr;
}

} // namespace

QWidget* WidgetOf(HWND hwnd) {
    return ViewWidget(FromHandle(hwnd));
}

QtView::QtView() : m_dispatcher(std::make_unique<SentDispatcher>([this] { CheckModalRuns(); })) {
    InstallAccessibility();
    m_refreshTimer.setSingleShot(true);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, [this] { Refresh(); });
    // Handled from the event loop, not inside Qt's handling of the X event.
    m_destroyedWatch = std::make_unique<DestroyedWindowWatch>([this](WId window) {
        QTimer::singleShot(0, &m_refreshTimer, [this, window] { WindowLost(window); });
    });
}

QtView::~QtView() {
    // Windows that outlive this view are announced to the next one.
    for (HWND hwnd : m_dirty)
        if (Window* w = FromHandle(hwnd))
            w->textPending = false;
}

void QtView::DialogCreated(Window& dialog) {
    QWidget* owner = ViewWidget(FromHandle(dialog.owner));
    auto widget = std::make_unique<DialogWidget>(dialog, owner, [this] { CheckModalRuns(); });
    DialogWidget& dw = *widget;
    dialog.viewData = static_cast<QWidget*>(&dw);
    m_dialogs[dialog.handle] = std::move(widget);

    ShowWindowText(dialog, &dw);
    dw.setWindowIcon(IconOfHandle(dialog.bigIcon ? dialog.bigIcon : dialog.smallIcon));
    for (Window* control : dialog.children) {
        QWidget* cw = CreateControlWidget(*control, &dw, [this] { CheckModalRuns(); });
        cw->move(cw->pos() + dw.ClientOrigin());
        control->viewData = cw;
        dw.AdoptControl(cw);
    }
    // Group boxes frame the controls laid out over them, and hold those within them.
    for (Window* control : dialog.children)
        if (control->kind == WindowKind::GroupBox)
            ViewWidget(control)->lower();
    GroupControls(dialog);

    dw.ShowPlaced();
    if (QWidget* focus = WidgetOf(GetFocus()); focus && focus->window() == &dw)
        dw.GiveFocus(focus);
}

void QtView::WindowLost(WId window) {
    auto lost = std::find_if(m_dialogs.begin(), m_dialogs.end(), [window](const auto& entry) {
        return entry.second->internalWinId() == window;
    });
    if (lost != m_dialogs.end()) {
        EndLostDialog(lost->first);
        return;
    }
    // One of Qt's own dialogs (the file dialog) is cancelled; any other window is one that the
    // program destroyed itself.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* qtDialog = qobject_cast<QDialog*>(top);
            qtDialog && qtDialog->isVisible() && qtDialog->internalWinId() == window)
            qtDialog->reject();
}

void QtView::EndLostDialog(HWND dialog) {
    // The chain of modal dialogs over it, each owned by the one before.
    std::vector<HWND> chain{dialog};
    for (bool found = true; found;) {
        found = false;
        for (const auto& [hwnd, widget] : m_dialogs)
            if (const Window* w = FromHandle(hwnd); w && w->owner == chain.back()) {
                chain.push_back(hwnd);
                found = true;
                break;
            }
    }
    // Qt's own dialogs over them (the file dialog) are cancelled.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* qtDialog = qobject_cast<QDialog*>(top); qtDialog && qtDialog->isVisible())
            for (HWND hwnd : chain)
                if (qtDialog->parentWidget() == WidgetOf(hwnd))
                    qtDialog->reject();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        kplat::WindowLost(*it);
    CheckModalRuns();
}

void QtView::WindowDestroyed(Window& w) {
    QWidget* widget = ViewWidget(&w);
    w.viewData = nullptr;
    if (w.kind != WindowKind::Dialog) {
        // The dialog's widget takes its controls with it; a control destroyed alone just goes.
        if (widget && w.parent && !w.parent->tearingDown)
            widget->hide();
        return;
    }
    auto it = m_dialogs.find(w.handle);
    if (it == m_dialogs.end())
        return;
    QWidget* owner = it->second->parentWidget();
    it->second->hide();
    m_dialogs.erase(it);
    if (owner) {
        owner->raise();
        owner->activateWindow();
    }
}

void QtView::WindowChanged(Window& w, unsigned what) {
    QWidget* widget = ViewWidget(&w);
    if (!widget)
        return;
    if ((what & ChangeText) && !w.textPending) {
        // Further changes before the refresh are not announced (textPending).
        w.textPending = true;
        m_dirty.push_back(w.handle);
        ScheduleRefresh();
    }
    // A dialog disabled by a modal child stays as it is: the child's modality blocks it.
    if ((what & ChangeEnabled) && w.kind != WindowKind::Dialog)
        ShowEnabled(w, widget);
    if ((what & ChangeVisible) && w.kind != WindowKind::Dialog)
        ShowVisible(w, widget);
    if ((what & ChangeFocus) && GetFocus() == w.handle && !widget->hasFocus())
        if (auto* dw = static_cast<DialogWidget*>(ViewWidget(w.parent)))
            dw->GiveFocus(widget);
    if ((what & ChangeIcon) && w.kind == WindowKind::Dialog)
        widget->setWindowIcon(IconOfHandle(w.bigIcon ? w.bigIcon : w.smallIcon));
    if (what & ChangeIconic)
        widget->update();
}

void QtView::ScheduleRefresh() {
    if (m_refreshTimer.isActive())
        return;
    const auto now = std::chrono::steady_clock::now();
    m_refreshDue = std::max(now, m_lastSlot + kRefreshInterval);
    m_refreshTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_refreshDue - now));
}

void QtView::Refresh() {
    // A refresh waits for the burst under way (up to a slice) and is served late; the next one
    // keeps its slot rather than wait a whole interval after this one, which would leave about
    // 50 refreshes a second where 60 are meant. One later than half an interval starts a new
    // slot, so that the refreshes do not bunch to catch up.
    m_lastSlot = std::max(m_refreshDue, std::chrono::steady_clock::now() - kRefreshInterval / 2);
    const std::vector<HWND> dirty = std::exchange(m_dirty, {});
    const ProgramTextRefresh paced; // screen readers hear of these texts at their own pace
    for (HWND hwnd : dirty)
        if (Window* w = FromHandle(hwnd)) {
            // Cleared first: a change made while the text is shown is announced again.
            w->textPending = false;
            if (w->viewData)
                ShowWindowText(*w, ViewWidget(w));
        }
}

void QtView::RunModalLoop(Window&, const std::function<bool()>& ended) {
    if (ended())
        return;
    QEventLoop loop;
    m_runs.push_back({&loop, &ended});
    // Whatever was queued before the loop started is served first thing.
    m_dispatcher->Wake();
    while (!ended())
        loop.exec();
    m_runs.erase(std::find_if(m_runs.begin(), m_runs.end(),
                              [&loop](const ModalRun& r) { return r.loop == &loop; }));
}

void QtView::CheckModalRuns() {
    for (const ModalRun& run : m_runs)
        if ((*run.ended)())
            run.loop->exit();
}

std::optional<std::u16string> QtView::RunOpenFileDialog(Window* owner,
                                                        const std::u16string& initialName) {
    QWidget* parent = ViewWidget(owner);
    // Our own picker: it lists names as the file system holds them, so the confirmed path is
    // exact even for names that are not UTF-8, and it writes nothing.
    // On the heap, watched: its owner's widget, which deletes its children, may go while it runs
    // (the window system gone, the program ending from inside the run).
    const QPointer<FolderPicker> picker = new FolderPicker(parent, ToQString(initialName));
    const auto deletePicker = qScopeGuard([&picker] { delete picker.data(); });
    picker->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    PlaceOnScreen(*picker);
    const int result = picker->exec();
    if (!picker)
        return std::nullopt;
    picker->hide();
    if (parent)
        parent->activateWindow(); // the owner takes the keyboard back, as after any dialog
    CheckModalRuns();
    if (result != QDialog::Accepted)
        return std::nullopt;
    return picker->ChosenPathText();
}

void QtView::OpenSystemMenu(Window& w) {
    if (auto* dw = static_cast<DialogWidget*>(ViewWidget(&w)); dw && w.kind == WindowKind::Dialog)
        dw->OpenSystemMenuAtFocus();
}

void QtView::Minimize(Window& w) {
    if (QWidget* widget = ViewWidget(&w))
        widget->showMinimized();
}

void QtView::Restore(Window& w) {
    if (QWidget* widget = ViewWidget(&w))
        widget->showNormal();
}

void QtView::StartMove(Window& w) {
    // The window manager's move from the keyboard; where it has none, the menu offers Move
    // disabled.
    if (QWidget* widget = ViewWidget(&w))
        if (QWindow* window = widget->windowHandle())
            StartKeyboardMove(*window);
}

void QtView::DrawIcon(PaintContext& pc, int x, int y, HICON icon) {
    auto* painter = static_cast<QPainter*>(pc.painter);
    const res::IconObject* object = res::IconFromHandle(icon);
    if (!painter || !object)
        return;
    const int size = GetSystemMetrics(SM_CXICON);
    painter->drawPixmap(QPoint(x, y),
                        IconPixmap(object->images, size, painter->device()->devicePixelRatioF()));
}

void QtView::BaseUnits(int& cx, int& cy) {
    const QFontMetrics metrics(QApplication::font());
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    cx = (letters + 26) / 52; // the average of the 52 letters, rounded
    cy = metrics.height();
}

} // namespace kplat::qt
