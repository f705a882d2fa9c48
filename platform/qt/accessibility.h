// How the view's own widgets appear to screen readers: a dialog's window as a dialog, a group
// box as a grouping named by its title.
#pragma once

namespace kplat::qt {

// Installs the roles; once per process, before the first window is shown.
void InstallAccessibleRoles();

} // namespace kplat::qt
