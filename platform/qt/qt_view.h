// The Qt view: shows the core's dialogs as widgets, copies their texts at paint time, feeds
// input back to the core and runs the modal loops on Qt's event loop.
#pragma once

#include "view.h"

#include <QTimer>
#include <QWindow>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class QEventLoop;
class QWidget;

namespace kplat::qt {

class DestroyedWindowWatch;
class DialogWidget;
class SentDispatcher;

class QtView final : public View {
public:
    // Needs the application object; serves the calling thread's sent messages from now on.
    QtView();
    ~QtView() override;
    QtView(const QtView&) = delete;
    QtView& operator=(const QtView&) = delete;

    void DialogCreated(Window& dialog) override;
    void WindowDestroyed(Window& w) override;
    void WindowChanged(Window& w, unsigned what) override;
    void RunModalLoop(Window& dialog, const std::function<bool()>& ended) override;
    std::optional<std::u16string> RunOpenFileDialog(Window* owner,
                                                    const std::u16string& initialName) override;
    void OpenSystemMenu(Window& w) override;
    void Minimize(Window& w) override;
    void Restore(Window& w) override;
    void StartMove(Window& w) override;
    void DrawIcon(PaintContext& pc, int x, int y, HICON icon) override;
    void BaseUnits(int& cx, int& cy) override;

    // After input or a burst of sent messages: leaves every modal run whose dialog has ended.
    void CheckModalRuns();
    // The dialog's window is gone (another program destroyed it): the dialogs it owns end,
    // then the dialog itself, as their close boxes would end them.
    void EndLostDialog(HWND dialog);

private:
    struct ModalRun {
        QEventLoop* loop;
        const std::function<bool()>* ended;
    };

    void ScheduleRefresh();
    void Refresh();
    // An X window of the program was destroyed: ends its dialog if it still has one.
    void WindowLost(WId window);

    std::unique_ptr<SentDispatcher> m_dispatcher;
    std::map<HWND, std::unique_ptr<DialogWidget>> m_dialogs;
    std::vector<ModalRun> m_runs;
    std::vector<HWND> m_dirty; // windows whose text changed since the last refresh
    QTimer m_refreshTimer;
    // The refreshes keep to slots an interval apart: the due time of the next, and the slot of
    // the last one served.
    std::chrono::steady_clock::time_point m_refreshDue{};
    std::chrono::steady_clock::time_point m_lastSlot{};
    std::unique_ptr<DestroyedWindowWatch> m_destroyedWatch;
};

// The widget that shows a window, or null (no view, or not shown).
QWidget* WidgetOf(HWND hwnd);

} // namespace kplat::qt
