// The program's entry: the command line is answered, the process's limits are checked, the Qt
// view is started, then the application object takes over.
#include "app.h"
#include "application.h"
#include "command_line.h"
#include "problem_line.h"
#include "qt_view.h"
#include "startup_resources.h"
#include "thread.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const auto status = kplat::qt::AnswerCommandLine(argc, argv))
        return *status;
    if (const auto missing = kplat::qt::MissingStartupResource()) {
        kplat::qt::PrintProblem(*missing);
        return 1;
    }
    // The program takes no arguments; Qt sees none of the command line either.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    int status = 0;
    {
        const auto app = kplat::qt::CreateApplication(qtArgc, qtArgv);
        kplat::qt::QtView view;
        kplat::SetView(&view);
        status = kplat::RunApplication();
        kplat::SetView(nullptr);
    }
    // A walk left behind because it is stuck in the file system (a dead mount) may wake at any
    // moment: end without waiting for it and without running the static destructors it could
    // race.
    if (kplat::AnyThreadAbandoned()) {
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
