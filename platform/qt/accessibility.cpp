#include "accessibility.h"

#include "controls.h"
#include "dialog_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace kplat::qt {

namespace {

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

} // namespace

void InstallAccessibleRoles() {
    static const bool installed = (QAccessible::installFactory(RoleOf), true);
    (void)installed;
}

} // namespace kplat::qt
