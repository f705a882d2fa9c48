// kestrow-atspi-check: reads the running program as a screen reader does, from the desktop's
// accessibility bus (AT-SPI over D-Bus), for accessibility.sh.
//   kestrow-atspi-check tree            the main window: a dialog of named groups and edits
//   kestrow-atspi-check about           the About box: a dialog
//   kestrow-atspi-check menu SECONDS    the window menu's items focused within SECONDS: named
//                                       without their shortcut, which is their key binding
//   kestrow-atspi-check count SECONDS   counts the program's text-changed events for SECONDS
// Prints what it found; exits 0 when it is as it should be, 1 otherwise.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdlib>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

// An accessible object as AT-SPI passes it: the bus name of the program that owns it and the
// object's path there. The two operators must keep the same field order, which is the D-Bus
// signature (so).
struct Ref {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& a, const Ref& r) {
    a.beginStructure();
    a << r.service << r.path;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Ref& r) {
    a.beginStructure();
    a >> r.service >> r.path;
    a.endStructure();
    return a;
}

} // namespace

// The macros specialise a Qt template and must stand at global scope, hence the break in the
// unnamed namespace; the list type is what GetChildren returns.
Q_DECLARE_METATYPE(Ref)
Q_DECLARE_METATYPE(QList<Ref>)

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// Checks carry on after a failure where they can, so that one run reports more than the first;
// main turns the count into the exit status.
int g_failures = 0;

void Fail(const QString& what) {
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(what));
    ++g_failures;
}

// The accessibility bus is a separate one whose address the session bus gives. The connection is
// made on first use and shared from then on; without an address the program ends at once with
// status 1.
QDBusConnection& Bus() {
    static QDBusConnection bus = [] {
        QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
        if (!address.isValid()) {
            std::fprintf(stderr, "FAIL: no accessibility bus: %s\n",
                         qPrintable(address.error().message()));
            std::exit(1);
        }
        return QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
    }();
    return bus;
}

// Waits at most 5000 ms. QDBus::Block runs no event loop, so a slot that calls this is not entered
// again by another signal meanwhile.
QDBusMessage Call(const Ref& r, const QString& interface, const QString& method,
                  const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(r.service, r.path.path(), interface, method);
    m.setArguments(args);
    return Bus().call(m, QDBus::Block, 5000);
}

// Get wraps the property in a variant, so the string is unwrapped twice: the argument to a
// QDBusVariant, and that to the value in it. A reply without arguments counts as an empty name.
QString Name(const Ref& r) {
    const QDBusMessage reply = Call(r, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    return reply.arguments().isEmpty()
               ? QString()
               : reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QString Role(const Ref& r) {
    const QDBusMessage reply = Call(r, kAccessible, QStringLiteral("GetRoleName"));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

// The reply is still raw D-Bus data, an array of structures, which the operator for Ref takes
// apart. A reply without arguments looks the same as an object without children.
QList<Ref> Children(const Ref& r) {
    const QDBusMessage reply = Call(r, kAccessible, QStringLiteral("GetChildren"));
    QList<Ref> children;
    if (!reply.arguments().isEmpty())
        reply.arguments().first().value<QDBusArgument>() >> children;
    return children;
}

Ref Root(const QString& service) {
    return {service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
}

// The program's application object on the bus, waiting for it to register.
std::optional<Ref> Program() {
    // 300 rounds with 100 ms pauses wait about 30 seconds, plus the time of the calls. The
    // registry's root has the registered programs as children. Recording the failure is left to
    // the caller.
    for (int tries = 0; tries < 300; ++tries) {
        for (const Ref& app : Children(Root(QStringLiteral("org.a11y.atspi.Registry"))))
            if (Name(app) == QStringLiteral("kestrow"))
                return app;
        QThread::msleep(100);
    }
    return std::nullopt;
}

// The program's visible top-level object named so, waiting for it.
std::optional<Ref> TopLevel(const QString& name) {
    const std::optional<Ref> app = Program();
    if (!app) {
        Fail(QStringLiteral("the program is not on the accessibility bus"));
        return std::nullopt;
    }
    // The program may be on the bus before its window is, so this waits about 30 seconds more,
    // reading the children afresh each round. Unlike Program, it records the failure itself, and
    // callers only have to return.
    for (int tries = 0; tries < 300; ++tries) {
        for (const Ref& child : Children(*app))
            if (Name(child) == name)
                return child;
        QThread::msleep(100);
    }
    Fail(QStringLiteral("no window \"%1\" on the accessibility bus").arg(name));
    return std::nullopt;
}

void Expect(const QString& what, const QString& got, const QString& expected) {
    std::printf("%s: %s\n", qPrintable(what), qPrintable(got));
    if (got != expected)
        Fail(QStringLiteral("%1 is \"%2\", expected \"%3\"").arg(what, got, expected));
}

void CheckMainWindow() {
    const std::optional<Ref> window = TopLevel(QStringLiteral("Kestrow"));
    if (!window)
        return;
    Expect(QStringLiteral("main window role"), Role(*window), QStringLiteral("dialog"));
    // Each group holds its control; the two edits without a group stand alone.
    const std::map<QString, QString> groups = {
        {QStringLiteral("Setup"), QStringLiteral("push button")},
        {QStringLiteral("Control"), QStringLiteral("push button")},
        {QStringLiteral("Starting Folder"), QStringLiteral("text")},
        {QStringLiteral("Total Folder Count"), QStringLiteral("text")},
        {QStringLiteral("Total File Count"), QStringLiteral("text")}};
    // Only names from the table get into the set, so a size other than the table's means that a
    // group is missing.
    std::set<QString> seen;
    int edits = 0;
    for (const Ref& child : Children(*window)) {
        const QString role = Role(child), name = Name(child);
        if (role == QStringLiteral("text")) {
            ++edits;
            continue;
        }
        const auto group = groups.find(name);
        if (group == groups.end()) {
            if (name != QStringLiteral("Title bar")) // the view's own title bar, on Wayland
                Fail(QStringLiteral("the main window holds a %1 \"%2\"").arg(role, name));
            continue;
        }
        seen.insert(name);
        Expect(QStringLiteral("role of \"%1\"").arg(name), role, QStringLiteral("panel"));
        // The roles are joined in child order and compared as one text: a group with two buttons
        // gives "push button,push button" and fails, as does an empty group.
        const QList<Ref> inside = Children(child);
        QStringList roles;
        for (const Ref& c : inside)
            roles << Role(c);
        Expect(QStringLiteral("what \"%1\" holds").arg(name), roles.join(QLatin1Char(',')),
               group->second);
    }
    if (seen.size() != groups.size())
        Fail(QStringLiteral("%1 of the 5 groups found").arg(seen.size()));
    Expect(QStringLiteral("edits outside the groups"), QString::number(edits), QStringLiteral("2"));
}

void CheckAbout() {
    if (const std::optional<Ref> about = TopLevel(QStringLiteral("About Kestrow")))
        Expect(QStringLiteral("About box role"), Role(*about), QStringLiteral("dialog"));
}

// Counts the text-changed events of the program.
class TextChangeCounter : public QObject {
    Q_OBJECT
public:
    // The program's bus name, set before listening starts; signals from other programs are told
    // apart by it.
    QString m_program;
    int m_count = 0;
    // Milliseconds from the first event to the latest. Events 1.2, 1.5 and 3.2 s into the wait
    // leave a count of 3 and 2000 here, printed as 2.000 s; a single event gives 0.
    qint64 m_last = 0;
    QElapsedTimer m_clock;

public slots:
    void Changed(const QDBusMessage& message) {
        if (message.service() != m_program)
            return;
        if (!m_clock.isValid())
            m_clock.start();
        m_last = m_clock.elapsed();
        ++m_count;
    }
};

// Listens as a screen reader does (the program sends only what someone registered for) for
// the given time; prints the count and the time from the first event to the last.
void Count(int seconds) {
    const std::optional<Ref> app = Program();
    if (!app) {
        Fail(QStringLiteral("the program is not on the accessibility bus"));
        return;
    }
    TextChangeCounter counter;
    counter.m_program = app->service;
    // Empty service and path match every sender, so the slot sorts out the program's own signals.
    // Connecting comes before RegisterEvent so that no event it brings is missed.
    if (!Bus().connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                       QStringLiteral("TextChanged"), &counter, SLOT(Changed(QDBusMessage))))
        Fail(QStringLiteral("cannot listen for text-changed events"));
    Call({QStringLiteral("org.a11y.atspi.Registry"),
          QDBusObjectPath(QStringLiteral("/org/a11y/atspi/registry"))},
         QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
         {QStringLiteral("object:text-changed"), QStringList(), QString()});
    std::printf("listening\n");
    // Output to a pipe is buffered: without the flush, a script waiting for this word would not
    // see it until the end.
    std::fflush(stdout);
    QEventLoop loop;
    // The signals are delivered by this loop. The count is only printed; no number of events, not
    // even zero, is a failure here.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("text-changed events: %d over %.3f s\n", counter.m_count, counter.m_last / 1000.0);
}

// The window menu's items as the keyboard reaches them: a screen reader learns of a popup
// menu's items from their focus events (popups are not among the program's windows).
class FocusWatcher : public QObject {
    Q_OBJECT
public:
    QString m_program;
    std::map<QString, QString> m_items; // name -> key binding

public slots:
    void Changed(const QDBusMessage& message) {
        // The first argument names the state and the second is 1 when it was gained, 0 when lost,
        // so an item is taken on arrival and not on leaving.
        const QVariantList args = message.arguments();
        if (message.service() != m_program || args.size() < 2 ||
            args[0].toString() != QStringLiteral("focused") || args[1].toInt() != 1)
            return;
        const Ref item{message.service(), QDBusObjectPath(message.path())};
        if (Role(item) != QStringLiteral("menu item"))
            return;
        const QDBusMessage key = Call(item, QStringLiteral("org.a11y.atspi.Action"),
                                      QStringLiteral("GetKeyBinding"), {0});
        // Keyed by name, so an item passed twice is kept once, with its latest binding.
        m_items[Name(item)] =
            key.arguments().isEmpty() ? QString() : key.arguments().first().toString();
    }
};

// Only listens: something else has to open the menu and step through its items within the given
// time.
void CheckMenu(int seconds) {
    const std::optional<Ref> app = Program();
    if (!app) {
        Fail(QStringLiteral("the program is not on the accessibility bus"));
        return;
    }
    FocusWatcher watcher;
    watcher.m_program = app->service;
    if (!Bus().connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                       QStringLiteral("StateChanged"), &watcher, SLOT(Changed(QDBusMessage))))
        Fail(QStringLiteral("cannot listen for focus events"));
    Call({QStringLiteral("org.a11y.atspi.Registry"),
          QDBusObjectPath(QStringLiteral("/org/a11y/atspi/registry"))},
         QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
         {QStringLiteral("object:state-changed:focused"), QStringList(), QString()});
    std::printf("listening\n");
    std::fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    for (const auto& [name, key] : watcher.m_items) {
        std::printf("menu item \"%s\", key binding \"%s\"\n", qPrintable(name), qPrintable(key));
        // Qt separates a menu text from its shortcut with a tab, as in Close, tab, Alt+F4; the tab
        // must not reach the name.
        if (name.contains(QLatin1Char('\t')))
            Fail(QStringLiteral("a menu item's name holds its shortcut: \"%1\"").arg(name));
    }
    // The binding need only contain F4, so the way the modifier is spelled does not matter.
    const auto close = watcher.m_items.find(QStringLiteral("Close"));
    if (close == watcher.m_items.end())
        Fail(QStringLiteral("no menu item named \"Close\" was focused"));
    else if (!close->second.contains(QStringLiteral("F4")))
        Fail(QStringLiteral("the Close item's key binding is \"%1\"").arg(close->second));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Ref>();
    qDBusRegisterMetaType<QList<Ref>>();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QStringLiteral("tree"))
        CheckMainWindow();
    else if (mode == QStringLiteral("about"))
        CheckAbout();
    else if (mode == QStringLiteral("menu") && argc > 2)
        CheckMenu(std::atoi(argv[2]));
    else if (mode == QStringLiteral("count") && argc > 2)
        Count(std::atoi(argv[2]));
    else {
        // Also reached when menu or count lacks its SECONDS; status 2 keeps a wrong call apart
        // from a failed check.
        std::fprintf(stderr, "usage: kestrow-atspi-check tree|about|menu SECONDS|count SECONDS\n");
        return 2;
    }
    // The count itself would not do as a status: only its low 8 bits reach a waiting shell, so 256
    // failures would look like success.
    return g_failures ? 1 : 0;
}

#include "atspi_check.moc"
