/*
 * Reads the kernel's mount table as text and reduces it to the mount points worth offering, which
 * follow the three fixed places. Places fetches the text, VolumesIn walks its lines, and small
 * helpers split a line, decode a field and compare paths by folder. VolumesIn itself opens
 * nothing, so it works on whatever table text it is given. Nothing here keeps state between calls.
 */
#include "folder_places.h"

#include "folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace kplat::qt {

namespace {

// File systems that hold no data of their own: the kernel's views of itself, memory, control
// files and the automounter's triggers.
constexpr std::string_view kPseudo[] = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2", "configfs",
    "debugfs",    "devpts",      "devtmpfs",  "efivarfs", "fusectl", "hugetlbfs",
    "mqueue",     "nfsd",        "nsfs",      "proc",     "pstore",  "ramfs",
    "rpc_pipefs", "securityfs",  "selinuxfs", "sysfs",    "tmpfs",   "tracefs",
};

// Matches whole path components: "/proc/bus" is below "/proc", but "/process" is not, because its
// next character is no slash. The folder must come without a trailing slash.
bool Below(std::string_view path, std::string_view folder) {
    return path == folder ||
           (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
            path[folder.size()] == '/');
}

// A field of the mount table, with its octal escapes (\040 for a space, ...) turned back.
std::string Unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: \377 gives 192 + 56 + 7 = 255,
        // \040 gives 32. A backslash that starts no full escape is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Runs of spaces give no empty fields. The views point into the line's text and are valid only as
// long as it is.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t end = std::min(line.find(' ', i), line.size());
        if (end > i)
            fields.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    return fields;
}

// The whole of a file the kernel writes (a /proc file), empty when it cannot be read.
std::string ReadKernelFile(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[8192];
    for (;;) {
        // Reads until the end rather than by size, since /proc files report a size of 0. An
        // interrupted read is retried; another error ends the loop with what was read so far.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

} // namespace

std::vector<std::string> VolumesIn(std::string_view mountInfo) {
    std::vector<std::string> points;
    std::vector<bool> volume; // of each point, as its last mount says
    while (!mountInfo.empty()) {
        const std::size_t nl = std::min(mountInfo.find('\n'), mountInfo.size());
        const std::vector<std::string_view> fields = Fields(mountInfo.substr(0, nl));
        mountInfo.remove_prefix(std::min(nl + 1, mountInfo.size()));
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // The number of optional fields varies, so the type is found from the dash, not by
        // position.
        if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end())
            continue;
        const std::string point = Unescaped(fields[4]);
        const std::string_view type = dash[1];
        const bool isVolume =
            fields[3] == "/" && point != "/" &&
            std::find(std::begin(kPseudo), std::end(kPseudo), type) == std::end(kPseudo) &&
            !Below(point, "/proc") && !Below(point, "/sys") && !Below(point, "/dev") &&
            (!Below(point, "/run") || Below(point, "/run/media")) && !Below(point, "/snap");
        // A later line for the same point replaces the verdict but keeps the first position: a
        // tmpfs mounted over a disk's folder removes that folder from the result.
        if (const auto it = std::find(points.begin(), points.end(), point); it != points.end()) {
            volume[static_cast<std::size_t>(it - points.begin())] = isVolume;
        } else {
            points.push_back(point);
            volume.push_back(isVolume);
        }
    }
    std::vector<std::string> volumes;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (volume[i])
            volumes.push_back(points[i]);
    return volumes;
}

std::vector<Place> Places() {
    std::vector<Place> places = {
        {Place::Kind::Home, QStringLiteral("Home"), HomeFolder()},
        {Place::Kind::Top, QStringLiteral("File system"), "/"},
        {Place::Kind::Working, QStringLiteral("Working folder"), WorkingFolder()},
    };
    // The braces are evaluated left to right, so the label is made before the point is moved from.
    // An unreadable table just adds no volumes.
    for (std::string& point : VolumesIn(ReadKernelFile("/proc/self/mountinfo")))
        places.push_back({Place::Kind::Volume, ShownName(point), std::move(point)});
    return places;
}

} // namespace kplat::qt
