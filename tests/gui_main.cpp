// The GUI suites run on the program's own application object and view, offscreen unless a
// platform is named.
#include "app.h"
#include "application.h"
#include "qt_view.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const auto app = kplat::qt::CreateApplication(qtArgc, qtArgv);
    kplat::qt::QtView view;
    kplat::SetView(&view);
    const int status = RUN_ALL_TESTS();
    kplat::SetView(nullptr);
    return status;
}
