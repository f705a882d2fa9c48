// Building the application object the way the program needs it: Qt's own widget dialogs only,
// no settings read or written, no session bus started, no runtime folder created, painting that
// never waits for a thread that could not be created nor for a descriptor, and one clear line
// instead of an abort when no display can be reached.
#pragma once

#include <QApplication>

#include <memory>

namespace kplat::qt {

// Prepares the process-wide Qt state that must be set before the application object exists,
// then builds it. Ends the process with one line on standard error and exit status 1 when the
// window system cannot be reached or the painting thread cannot be started. argc and argv must
// outlive the application.
std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv);

} // namespace kplat::qt
