// The places the picker offers beside its list: the home folder, the top of the file system,
// the working folder and the mounted volumes. They come from the environment and the kernel's
// mount table alone; nothing is looked up in the file system, so a mount that no longer
// answers cannot hold the picker up before it is chosen.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace kplat::qt {

struct Place {
    enum class Kind { Home, Top, Working, Volume };
    Kind kind;
    QString label;
    std::string path; // exact bytes
};

// The mount points of the volumes in a mount table as /proc/self/mountinfo gives it, in its
// order: whole file systems (not a part bound elsewhere) that hold data, mounted elsewhere
// than at the top and outside the kernel's and the system's own folders (/proc, /sys, /dev,
// /run but for /run/media, /snap); a point mounted over counts once.
std::vector<std::string> VolumesIn(std::string_view mountInfo);

// Home, the top, the working folder, then the volumes of this process's mount table.
std::vector<Place> Places();

} // namespace kplat::qt
