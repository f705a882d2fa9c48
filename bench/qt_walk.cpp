// kestrow-walk-qt [--cancels N] DIR: the same walk as kestrow-walk's, but with the real Qt view
// (offscreen unless a platform is chosen), the widgets updated as in the program. Besides the
// totals it measures how the window keeps up: repaints per second during the walk, and how long
// a Cancel click posted to the window takes to end the worker, at random moments of further
// walks (missed= counts the walks that ended before their click; after 20 in a row it stops
// trying, so a tree too small to cancel gives fewer cancels than asked for). A walk whose
// thread cannot be started is reported as the headless harness reports it.
#include "Kestrow.h"
#include "KestrowDlg.h"

#include "application.h"
#include "input.h"
#include "qt_view.h"
#include "thread.h"
#include "utf.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// Counts repaints of the window: updates of its backing store (one UpdateRequest of the
// top-level widget each) that painted at least one widget. Paint events alone, grouped by the
// time between them, split a repaint whose widgets took long to paint and counted it twice.
class PaintCounter : public QObject {
public:
    long paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        if (event->type() == QEvent::UpdateRequest && static_cast<QWidget*>(watched)->isWindow())
            m_counted = false;
        else if (event->type() == QEvent::Paint && !m_counted) {
            ++paints;
            m_counted = true;
        }
        return false;
    }

private:
    bool m_counted = false;
};

// Watches the clicks posted to the Go button: whether the click came while the walk still ran
// (only then did it cancel the walk), and swallows one that comes after the walk has ended,
// which would start a walk of its own.
class ClickWatch : public QObject {
public:
    bool landed = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool running = kplat::RunningThreadCount() != 0;
        if (event->type() == QEvent::MouseButtonPress) {
            m_swallowing = !running;
            return m_swallowing;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            if (!m_swallowing && !running) {
                if (auto* button = qobject_cast<QAbstractButton*>(watched))
                    button->setDown(false);
                m_swallowing = true;
            }
            landed = !m_swallowing;
            return m_swallowing;
        }
        return false;
    }

private:
    bool m_swallowing = false;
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

int main(int argc, char** argv) {
    int cancels = 5;
    int i = 1;
    if (argc >= 3 && std::strcmp(argv[i], "--cancels") == 0) {
        cancels = std::atoi(argv[i + 1]);
        i += 2;
    }
    if (argc == i + 1 && std::strcmp(argv[i], "--help") == 0) {
        std::printf("usage: kestrow-walk-qt [--cancels N] DIR\n");
        return 0;
    }
    if (argc != i + 1) {
        std::fprintf(stderr, "usage: kestrow-walk-qt [--cancels N] DIR\n");
        return 2;
    }
    const CString folder(kplat::DecodeFileName(argv[i]));
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto app = kplat::qt::CreateApplication(argc, argv);
    kplat::qt::QtView view;
    kplat::SetView(&view);

    CKestrowDlg dlg;
    theApp.m_pMainWnd = &dlg;
    PaintCounter counter;
    ClickWatch clickWatch;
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
    // Walks that ended before their click, in all and in a row.
    constexpr int kMissesBeforeGivingUp = 20;
    int missed = 0, missesInARow = 0;
    Clock::time_point start, clickPosted;
    bool clickSent = false;
    QTimer clickTimer;
    clickTimer.setSingleShot(true);

    int startError = 0;
    auto startWalk = [&] {
        dlg.m_strStartingFolder = folder;
        dlg.m_btnGo.EnableWindow(TRUE);
        start = Clock::now();
        clickWatch.landed = false;
        kplat::ClickButton(dlg.m_btnGo.m_hWnd);
        // The dialog stays in its running look when the walk cannot start, and no notice
        // comes: end here rather than take that for a walk that ended.
        if ((startError = kplat::LastThreadStartError()) != 0) {
            clickTimer.stop();
            dlg.EndDialog(IDOK);
            view.CheckModalRuns();
            return;
        }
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
        } else if (clickSent && clickWatch.landed) {
            cancelMs.push_back(
                std::chrono::duration<double, std::milli>(now - clickPosted).count());
            --cancelsLeft;
            missesInARow = 0;
        } else {
            // The walk ended before the click: try again, but not for ever. On a tree that
            // walks within one slice no click can land. A click still on its way is swallowed.
            clickTimer.stop();
            ++missed;
            if (++missesInARow >= kMissesBeforeGivingUp)
                cancelsLeft = 0;
        }
        if (cancelsLeft <= 0) {
            dlg.EndDialog(IDOK);
            view.CheckModalRuns(); // the view looks for ended runs after input and bursts only
            return;
        }
        // Next: a walk cancelled by a click at a random moment within its first 80 %, once it
        // has run 20 ms where it runs that long.
        clickSent = false;
        const double walkMs = seconds * 1000;
        const double earliest = std::min(20.0, walkMs * 0.2);
        const int delay = static_cast<int>(
            earliest + rng() % static_cast<unsigned>(std::max(1.0, walkMs * 0.8 - earliest)));
        startWalk();
        if (startError == 0)
            clickTimer.start(delay);
    });

    QTimer::singleShot(0, [&] {
        if (QWidget* w = kplat::qt::WidgetOf(dlg.m_hWnd)) {
            w->installEventFilter(&counter);
            for (QWidget* child : w->findChildren<QWidget*>())
                child->installEventFilter(&counter);
        }
        if (QWidget* go = kplat::qt::WidgetOf(dlg.m_btnGo.m_hWnd))
            go->installEventFilter(&clickWatch);
        startWalk();
    });
    dlg.DoModal();
    theApp.m_pMainWnd = nullptr;
    kplat::SetView(nullptr);
    if (startError != 0) {
        std::fprintf(stderr, "kestrow-walk-qt: the walk's thread could not be started: %s\n",
                     std::strerror(startError));
        return 1;
    }

    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double maxCancel =
        cancelMs.empty() ? 0 : *std::max_element(cancelMs.begin(), cancelMs.end());
    std::printf("folders=%d files=%d seconds=%.3f peak_rss_kib=%ld repaints_per_s=%.0f "
                "cancel_ms_median=%.1f cancel_ms_max=%.1f cancels=%zu missed=%d\n",
                folders, files, seconds, usage.ru_maxrss, paintsPerSecond, Median(cancelMs),
                maxCancel, cancelMs.size(), missed);
    return 0;
}
