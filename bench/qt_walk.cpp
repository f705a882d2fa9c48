// kestrow-walk --view qt DIR: the same walk as the headless one, but with the real Qt view
// (offscreen unless a platform is chosen), the widgets updated as in the program. Besides the
// totals it measures how the window keeps up: repaints per second during the walk, and how long
// a Cancel click posted to the window takes to end the worker, at random moments of further
// walks.
#include "qt_walk.h"

#include "Kestrow.h"
#include "KestrowDlg.h"

#include "application.h"
#include "input.h"
#include "qt_view.h"
#include "thread.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// Counts repaints of the window: paint events of its widgets, those within a few
// milliseconds of each other taken as one repaint of the window.
class PaintCounter : public QObject {
public:
    long paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const auto now = Clock::now();
            if (now - m_last > std::chrono::milliseconds(3))
                ++paints;
            m_last = now;
        }
        return false;
    }

private:
    Clock::time_point m_last{};
};

void PostClick(QWidget* button) {
    const QPointF centre(button->width() / 2.0, button->height() / 2.0);
    const QPointF global = button->mapToGlobal(centre);
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int RunQtWalk(int argc, char** argv, const CString& folder, int cancels) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto app = kplat::qt::CreateApplication(argc, argv);
    kplat::qt::QtView view;
    kplat::SetView(&view);

    CKestrowDlg dlg;
    theApp.m_pMainWnd = &dlg;
    PaintCounter counter;
    double seconds = 0, paintsPerSecond = 0;
    int folders = 0, files = 0;
    std::vector<double> cancelMs;
    std::mt19937 rng(12345);

    // The script runs on Qt's loop; a 1 ms timer watches for the worker's end so that the loop
    // itself stays free to paint and to take the clicks.
    QTimer watch;
    watch.setInterval(1);
    enum class Phase { Full, Cancelling } phase = Phase::Full;
    int cancelsLeft = cancels;
    Clock::time_point start, clickPosted;
    bool clickSent = false;
    QTimer clickTimer;
    clickTimer.setSingleShot(true);

    auto startWalk = [&] {
        dlg.m_strStartingFolder = folder;
        dlg.m_btnGo.EnableWindow(TRUE);
        start = Clock::now();
        kplat::ClickButton(dlg.m_btnGo.m_hWnd);
        watch.start();
    };
    QObject::connect(&clickTimer, &QTimer::timeout, [&] {
        if (QWidget* go = kplat::qt::WidgetOf(dlg.m_btnGo.m_hWnd)) {
            clickPosted = Clock::now();
            clickSent = true;
            PostClick(go);
        }
    });
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (kplat::RunningThreadCount() != 0)
            return;
        const auto now = Clock::now();
        watch.stop();
        if (phase == Phase::Full) {
            seconds = std::chrono::duration<double>(now - start).count();
            paintsPerSecond = seconds > 0 ? counter.paints / seconds : 0;
            folders = dlg.m_nFolderCount;
            files = dlg.m_nFileCount;
            phase = Phase::Cancelling;
        } else if (clickSent) {
            cancelMs.push_back(
                std::chrono::duration<double, std::milli>(now - clickPosted).count());
            --cancelsLeft;
        } else {
            // The walk ended before the click: try again.
            clickTimer.stop();
        }
        if (cancelsLeft <= 0) {
            dlg.EndDialog(IDOK);
            view.CheckModalRuns(); // the view looks for ended runs after input and bursts only
            return;
        }
        // Next: a walk cancelled by a click at a random moment within its first part.
        clickSent = false;
        const int delay = static_cast<int>(
            20 + rng() % static_cast<unsigned>(std::max(1.0, seconds * 1000 * 0.8)));
        startWalk();
        clickTimer.start(delay);
    });

    QTimer::singleShot(0, [&] {
        if (QWidget* w = kplat::qt::WidgetOf(dlg.m_hWnd)) {
            w->installEventFilter(&counter);
            for (QWidget* child : w->findChildren<QWidget*>())
                child->installEventFilter(&counter);
        }
        startWalk();
    });
    dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    kplat::SetView(nullptr);

    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double maxCancel =
        cancelMs.empty() ? 0 : *std::max_element(cancelMs.begin(), cancelMs.end());
    std::printf("folders=%d files=%d seconds=%.3f peak_rss_kib=%ld repaints_per_s=%.0f "
                "cancel_ms_median=%.1f cancel_ms_max=%.1f cancels=%zu\n",
                folders, files, seconds, usage.ru_maxrss, paintsPerSecond, Median(cancelMs),
                maxCancel, cancelMs.size());
    return 0;
}
