// How the view's windows appear to screen readers: a dialog's window as a dialog, a group box
// as a grouping named by its title; and the texts the program sets, which may change with
// every repaint during a walk, reach them at a pace they can follow.
#pragma once

namespace kplat::qt {

// Installs the roles and the pacing; once per process, before the first window is shown.
void InstallAccessibility();

// While one lives, the text changes of widgets are the program's refresh: screen readers hear
// of them at most every half second, each changed text once, with its latest value.
class ProgramTextRefresh {
public:
    ProgramTextRefresh();
    ~ProgramTextRefresh();
    ProgramTextRefresh(const ProgramTextRefresh&) = delete;
    ProgramTextRefresh& operator=(const ProgramTextRefresh&) = delete;
};

} // namespace kplat::qt
