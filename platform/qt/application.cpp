#include "application.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace kplat::qt {

namespace {

// Nothing can be created below a file that is not a folder, whoever runs the program.
constexpr const char* kNowhere = "/dev/null/kestrow";

QtMessageHandler g_previousHandler = nullptr;
bool g_starting = false;
QString g_firstPlatformWarning;
QStringList g_heldMessages;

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

// While the application object is being built, the platform plugin's complaints are held
// back: on success they are passed on, on failure one line replaces them and the abort.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (g_starting && type == QtFatalMsg) {
        const QByteArray line = DisplayProblem().toLocal8Bit();
        std::fprintf(stderr, "kestrow: cannot open a display: %s\n", line.constData());
        std::fflush(stderr);
        _exit(1);
    }
    if (g_starting && IsPlatformCategory(context)) {
        if (g_firstPlatformWarning.isEmpty())
            g_firstPlatformWarning = message;
        g_heldMessages.append(QString::fromLatin1(context.category) + QStringLiteral(": ") +
                              message);
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

void KeepSettingsAway() {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QString::fromLatin1(kNowhere));
    QSettings::setDefaultFormat(QSettings::IniFormat);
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

    g_previousHandler = qInstallMessageHandler(StartupMessageHandler);
    g_starting = true;
    auto app = std::make_unique<QApplication>(argc, argv);
    g_starting = false;
    qInstallMessageHandler(g_previousHandler);
    for (const QString& held : std::exchange(g_heldMessages, {}))
        qWarning("%s", qPrintable(held));

    // Dialogs end through the core, never because Qt saw the last window go.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

} // namespace kplat::qt
