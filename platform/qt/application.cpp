#include "application.h"

#include "problem_line.h"

#include <QByteArray>
#include <QSemaphore>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace kplat::qt {

namespace {

// Nothing can be created below a file that is not a folder, whoever runs the program.
constexpr const char* kNotAFolder = "/dev/null";
constexpr const char* kNowhere = "/dev/null/kestrow";

QtMessageHandler g_previousHandler = nullptr;
bool g_starting = false;
bool g_runtimeFolderHidden = false;
QString g_firstPlatformWarning;
QStringList g_heldMessages;
bool g_threadStartFailed = false;
bool g_startingPaintingThread = false;

bool IsPlatformCategory(const QMessageLogContext& context) {
    return context.category && QByteArray(context.category).startsWith("qt.qpa");
}

QString DisplayProblem() {
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty() && wayland.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    if (!g_firstPlatformWarning.isEmpty())
        return g_firstPlatformWarning.trimmed();
    return QStringLiteral("the window system's platform plugin could not be started");
}

// Qt's notes on the runtime folder it could not create below kNotAFolder, as
// RuntimeFolderHider meant it to.
bool IsHiddenRuntimeFolderNote(const QString& message) {
    return g_runtimeFolderHidden && message.startsWith(QLatin1String("QStandardPaths: ")) &&
           message.contains(QLatin1Char('\'') + QLatin1String(kNotAFolder) + QLatin1Char('/'));
}

// While the application object is being built, the platform plugin's complaints are held
// back: on success they are passed on, on failure one line replaces them and the abort. Qt's
// notes about the hidden runtime folder are dropped at any time. A thread Qt could not start is
// noted for KeepThePaintingThread.
void MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsHiddenRuntimeFolderNote(message))
        return;
    if (message.startsWith(QLatin1String("QThread::start: "))) {
        g_threadStartFailed = true;
        if (g_startingPaintingThread)
            return; // CreateApplication says it in its own line
    }
    if (g_starting && type == QtFatalMsg) {
        PrintProblem("cannot open a display: " + DisplayProblem().toStdString());
        _exit(1);
    }
    if (g_starting && IsPlatformCategory(context)) {
        if (g_firstPlatformWarning.isEmpty())
            g_firstPlatformWarning = message;
        g_heldMessages.append(QString::fromLatin1(context.category) + QStringLiteral(": ") +
                              message);
        return;
    }
    // Qt's messages quote the environment and the file system: they go on with their control
    // characters escaped.
    if (g_previousHandler)
        g_previousHandler(type, context,
                          QString::fromStdString(EscapeControls(message.toStdString())));
}

void KeepSettingsAway() {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QString::fromLatin1(kNowhere));
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// True for a folder (not a link to one) owned by the user with mode 0700: the only runtime
// folder Qt uses as it is, without creating it or changing its mode.
bool IsUsableRuntimeFolder(const QByteArray& path) {
    struct stat st {};
    return !path.isEmpty() && lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

// Qt looks up the runtime folder while it builds the application object (to see whether the
// program runs in a sandbox), and when XDG_RUNTIME_DIR does not name a usable one it creates
// one or corrects its mode: $TMPDIR/runtime-$USER when the variable is unset, the named folder
// when that is missing. The program writes nothing, so while the object is built Qt is shown no
// runtime folder and kNotAFolder as the temporary folder: the folder it tries to create cannot
// be made, whoever runs the program. The user's TMPDIR comes back once the object exists.
class RuntimeFolderHider {
public:
    RuntimeFolderHider() {
        struct stat st {};
        if (IsUsableRuntimeFolder(qgetenv("XDG_RUNTIME_DIR")) || stat(kNotAFolder, &st) != 0 ||
            !S_ISCHR(st.st_mode))
            return;
        m_active = true;
        m_hadTemporaryFolder = qEnvironmentVariableIsSet("TMPDIR");
        m_temporaryFolder = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QByteArray(kNotAFolder));
        g_runtimeFolderHidden = true;
    }
    ~RuntimeFolderHider() {
        if (!m_active)
            return;
        if (m_hadTemporaryFolder)
            qputenv("TMPDIR", m_temporaryFolder);
        else
            qunsetenv("TMPDIR");
    }
    RuntimeFolderHider(const RuntimeFolderHider&) = delete;
    RuntimeFolderHider& operator=(const RuntimeFolderHider&) = delete;

private:
    bool m_active = false;
    bool m_hadTemporaryFolder = false;
    QByteArray m_temporaryFolder;
};

// Qt's raster engine paints some large areas in parts on the global thread pool and waits for
// every part. A part handed to a pool thread that could not be created never runs, so that wait,
// and the window with it, would last for ever where threads are scarce. The pool therefore gets
// its one thread here, keeps it for the life of the process and never asks for another: parts
// queue for that thread instead. Its stack holds the parts' line buffers with room to spare.
// False when that thread cannot be created.
bool KeepThePaintingThread() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    pool->setStackSize(1u << 20);
    // A failed start is told at once, on this thread, through the message handler; a thread
    // that did start runs the task.
    g_threadStartFailed = false;
    g_startingPaintingThread = true;
    QSemaphore ran;
    pool->start([&ran] { ran.release(); });
    g_startingPaintingThread = false;
    if (g_threadStartFailed)
        return false;
    ran.acquire();
    return true;
}

// On X11 Qt passes each window's shared-memory image over the display connection as a
// descriptor, and a process at its open-file limit (a walk may take every descriptor for a
// moment) cannot receive it: the library then closes the connection and the window freezes.
// The images go over the connection itself instead, which needs no descriptor.
void SendImagesWithoutDescriptors() {
    qputenv("QT_XCB_NO_MITSHM", QByteArray("1"));
}

} // namespace

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv) {
    // Without a session bus the bus library would start one of its own (dbus-launch, which
    // writes below HOME); an address that cannot exist means no bus and nothing started.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + kNowhere);
    // The desktop's native file dialogs refuse names that do not exist and keep histories.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    KeepSettingsAway();
    SendImagesWithoutDescriptors();

    // The handler stays for the life of the process; it passes on all that it does not drop.
    g_previousHandler = qInstallMessageHandler(MessageHandler);
    g_starting = true;
    std::unique_ptr<QApplication> app;
    {
        const RuntimeFolderHider hider;
        app = std::make_unique<QApplication>(argc, argv);
    }
    g_starting = false;
    for (const QString& held : std::exchange(g_heldMessages, {}))
        qWarning("%s", qPrintable(held));

    // The desktop entry's id: on Wayland the windows' app_id, which the desktop maps to the
    // entry's name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KPLAT_DESKTOP_FILE_NAME));

    if (!KeepThePaintingThread()) {
        PrintProblem("cannot start: no thread can be started for painting the window (ulimit -u)");
        _exit(1);
    }

    // Dialogs end through the core, never because Qt saw the last window go.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

} // namespace kplat::qt
