#include "accessibility.h"

#include "controls.h"
#include "dialog_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <map>

namespace kplat::qt {

namespace {

constexpr int kNoticeIntervalMs = 500;
constexpr const char* kAnnouncedProperty = "kplatAnnouncedText";

// Both widgets are plain QWidgets to Qt's meta-objects, which would show them as fillers.
QAccessibleInterface* RoleOf(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget"))
        return nullptr;
    if (auto* dialog = dynamic_cast<DialogWidget*>(object))
        return new QAccessibleWidget(dialog, QAccessible::Dialog);
    if (auto* group = dynamic_cast<GroupFrame*>(object))
        return new QAccessibleWidget(group, QAccessible::Grouping);
    return nullptr;
}

bool IsTextNotice(QAccessible::Event type) {
    switch (type) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        return true;
    default:
        return false;
    }
}

QString CurrentText(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    QAccessibleTextInterface* text = iface ? iface->textInterface() : nullptr;
    return text ? text->text(0, text->characterCount()) : QString();
}

int g_refreshDepth = 0;
QAccessible::UpdateHandler g_bridge = nullptr; // the handler before ours; null: the platform's

void Notice(QAccessibleEvent* event);

// Hands the event on as if ours were not there.
void Forward(QAccessibleEvent* event) {
    if (g_bridge) {
        g_bridge(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(Notice);
}

// The widgets whose text the program changed since the last notice, with the text screen
// readers were last told of.
class HeldNotices {
public:
    HeldNotices() {
        m_timer.setSingleShot(true);
        m_timer.setInterval(kNoticeIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Release(); });
    }

    void Hold(QAccessibleEvent* event) {
        QObject* object = event->object();
        if (!object->property(kAnnouncedProperty).isValid()) {
            // What the reader knew before the first change it was not told of.
            const QString before =
                event->type() == QAccessible::TextUpdated
                    ? static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved()
                    : QString();
            object->setProperty(kAnnouncedProperty, before);
        }
        m_held.emplace(object, object);
        if (!m_timer.isActive())
            m_timer.start();
    }

private:
    void Release() {
        for (auto& [key, object] : std::exchange(m_held, {})) {
            if (!object)
                continue;
            const QString before = object->property(kAnnouncedProperty).toString();
            const QString now = CurrentText(object);
            if (now == before)
                continue;
            object->setProperty(kAnnouncedProperty, now);
            QAccessibleTextUpdateEvent update(object, 0, before, now);
            Forward(&update);
        }
    }

    std::map<QObject*, QPointer<QObject>> m_held;
    QTimer m_timer;
};

HeldNotices& Held() {
    static HeldNotices held;
    return held;
}

void Notice(QAccessibleEvent* event) {
    if (g_refreshDepth > 0 && IsTextNotice(event->type()) && event->object() &&
        event->object()->isWidgetType()) {
        Held().Hold(event);
        return;
    }
    // A change told at once (the user's typing): the next held one starts from it.
    if (IsTextNotice(event->type()) && event->object())
        event->object()->setProperty(kAnnouncedProperty, QVariant());
    Forward(event);
}

} // namespace

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(RoleOf);
        g_bridge = QAccessible::installUpdateHandler(Notice);
        return true;
    }();
    (void)installed;
}

ProgramTextRefresh::ProgramTextRefresh() {
    ++g_refreshDepth;
}

ProgramTextRefresh::~ProgramTextRefresh() {
    --g_refreshDepth;
}

} // namespace kplat::qt
