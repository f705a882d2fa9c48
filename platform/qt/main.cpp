// The program's entry: the command line is answered, the Qt view is started, then the
// application object takes over.
#include "app.h"
#include "application.h"
#include "command_line.h"
#include "qt_view.h"

int main(int argc, char** argv) {
    if (const auto status = kplat::qt::AnswerCommandLine(argc, argv))
        return *status;
    // The program takes no arguments; Qt sees none of the command line either.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const auto app = kplat::qt::CreateApplication(qtArgc, qtArgv);
    kplat::qt::QtView view;
    kplat::SetView(&view);
    const int status = kplat::RunApplication();
    kplat::SetView(nullptr);
    return status;
}
