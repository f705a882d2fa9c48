/*
 * Reads folders through descriptors, orders their entries, and turns typed text into exact paths
 * or completions. Names travel in two forms: the exact bytes, which go to the system calls, and
 * the shown text, which is sorted, matched and completed. System calls that open, stat or read go
 * through one retry helper that reports failure through errno, so cleanup on those paths must keep
 * errno intact. Typed paths are split into components, resolved without following links, and
 * joined again; the file system is consulted there just for components that contain the
 * replacement character.
 */
#include "folder_listing.h"

#include "text_convert.h"
#include "utf.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat::qt {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Owns one descriptor, with -1 for none, and closes it when destroyed. Copying is barred because
// two owners would close the same number twice, perhaps after it had been reused.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1.
    int Release() { return std::exchange(m_fd, -1); }
    // Keeps errno across the close, so that a failed open passed in as fd can still be explained
    // by the caller.
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Errors that say "not now" rather than "not so": a signal came, memory or the descriptor
// tables were short for a moment, the file system asked to be asked again.
bool IsTransient(int error) {
    return error == EINTR || error == EAGAIN || error == ENOMEM || error == EMFILE ||
           error == ENFILE;
}

// With 8 attempts there are six pauses, 1, 2, 4, 8, 16 and 32 ms, so a lasting shortage costs
// about 63 ms of sleep before it is reported.
constexpr int kAttempts = 8;

// Calls call (negative with errno set on failure) until it succeeds, fails for good, or has
// failed kAttempts times; errno then holds the last failure. The first retry comes at once,
// later ones after pauses that double from 1 ms, so that memory or descriptors can come free.
template <class Call> int Retried(Call call) {
    for (int attempt = 1;; ++attempt) {
        const int result = call();
        if (result >= 0 || !IsTransient(errno) || attempt == kAttempts)
            return result;
        if (attempt > 1) {
            const int saved = errno;
            std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 2)));
            errno = saved;
        }
    }
}

int OpenAt(int dir, const char* path, int flags) {
    // O_CLOEXEC keeps the descriptor out of programs this process may start.
    return Retried([&] { return ::openat(dir, path, flags | O_CLOEXEC); });
}

int StatAt(int dir, const char* name, struct stat* st, int flags) {
    return Retried([&] { return ::fstatat(dir, name, st, flags); });
}

// The parts are views into path, which must outlive them. Empty parts are dropped: "/a//b/" gives
// "a" and "b", and "/" gives nothing.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i)
            parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

// Opens an absolute path; one beyond the path length limit is opened a component at a time.
int OpenPath(const std::string& path, int flags) {
    const int fd = OpenAt(AT_FDCWD, path.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    const std::vector<std::string_view> parts = Components(path);
    // O_PATH asks for no read permission on the folders passed through; being able to search them
    // is enough, as with a path opened whole.
    Descriptor dir(OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    for (std::size_t i = 0; dir.Get() >= 0 && i < parts.size(); ++i) {
        const std::string name(parts[i]);
        const bool last = i + 1 == parts.size();
        // The argument is evaluated first, so the next component is opened relative to the current
        // folder before Reset closes that folder. The caller's flags apply to the last component
        // alone. A failure leaves -1, which ends the loop with errno still set.
        dir.Reset(OpenAt(dir.Get(), name.c_str(), last ? flags : O_PATH | O_DIRECTORY));
    }
    return dir.Release();
}

// The reverse of Components for a clean path; no parts at all means the root.
std::string PathOf(const std::vector<std::string>& parts) {
    if (parts.empty())
        return "/";
    std::string path;
    for (const std::string& part : parts) {
        path += '/';
        path += part;
    }
    return path;
}

} // namespace

// Works on the decoded text, where a byte that is not UTF-8 stands as a lone surrogate. Proper
// pairs must be skipped whole, or a character beyond U+FFFF would become two replacement
// characters.
QString ShownName(std::string_view bytes) {
    std::u16string text = DecodeFileName(bytes);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i; // a pair: one character of a well-formed sequence
        else if (c >= 0xD800 && c <= 0xDFFF)
            text[i] = kReplacement; // a byte that is not UTF-8
    }
    return ToQString(text);
}

int ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const int fd = OpenPath(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    DIR* dir = nullptr;
    // On success the stream owns fd and closedir closes it; on failure fd is still ours and is
    // closed here, after errno has been saved.
    if (Retried([&] { return (dir = ::fdopendir(fd)) ? 0 : -1; }) < 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        // A read that failed leaves the listing where it was, so a retry goes on from there.
        const dirent* d = nullptr;
        if (Retried([&] {
                // readdir returns null both at the end and on failure, and leaves errno alone at
                // the end. Clearing it first tells the two apart.
                errno = 0;
                d = ::readdir(dir);
                return d || errno == 0 ? 0 : -1;
            }) < 0) {
            error = errno;
            break;
        }
        if (!d)
            break;
        const std::string_view name(d->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry entry;
        // Copies the bytes, since d_name may be overwritten by the next readdir.
        entry.name = name;
        entry.shown = ShownName(name);
        unsigned char type = d->d_type;
        struct stat st {};
        // Some file systems do not report a type, so it is looked up without following links.
        // Anything neither folder nor link counts as a regular file, as just those two kinds
        // matter here. If the lookup fails, the entry is still listed, as a plain file.
        if (type == DT_UNKNOWN && StatAt(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        entry.link = type == DT_LNK;
        // A link is looked up a second time, now followed, to see whether it leads to a folder. A
        // dangling link stays a link that is not a folder.
        entry.folder =
            type == DT_DIR ||
            (entry.link && StatAt(::dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode));
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return error;
}

int NaturalCompare(const QString& a, const QString& b) {
    // Just the ASCII digits; QChar::isDigit would also accept those of other scripts.
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Two numbers: without their leading zeros, the longer is the greater, then digit
            // by digit. A number meets any other character as its digits would, so every
            // number sorts between "/" and ":".
            qsizetype endA = i, endB = j;
            while (endA < a.size() && digit(a[endA]))
                ++endA;
            while (endB < b.size() && digit(b[endB]))
                ++endB;
            // Stops before the last digit, so "0" and "000" both compare as "0" rather than as an
            // empty number.
            while (i + 1 < endA && a[i] == u'0')
                ++i;
            while (j + 1 < endB && b[j] == u'0')
                ++j;
            // Comparing lengths avoids converting to an integer, so a run of digits of any length
            // cannot overflow. For "file9" and "file10" the lengths are 1 and 2, which puts file9
            // first.
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j)
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            j = endB;
            continue;
        }
        const char16_t x = a[i].toCaseFolded().unicode();
        const char16_t y = b[j].toCaseFolded().unicode();
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // One name has run out with everything before equal: the one with text left sorts after.
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

// Each later key settles ties of the one before: "a01" and "a1" are equal in natural order and
// differ in the next comparison, while "A1" and "a1" get as far as the bytes. Names within a
// folder are unique, so the order is complete and std::sort need not be stable.
void SortForShowing(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        if (a.folder != b.folder)
            return a.folder;
        if (const int c = NaturalCompare(a.shown, b.shown); c != 0)
            return c < 0;
        if (const int c = a.shown.compare(b.shown, Qt::CaseInsensitive); c != 0)
            return c < 0;
        return a.name < b.name;
    });
}

bool IsFolder(const std::string& path, int* errorOut) {
    // Opening is the test itself: O_DIRECTORY fails with ENOTDIR on anything but a folder, and
    // O_PATH lets a folder pass that the user may not read.
    const Descriptor fd(OpenPath(path, O_PATH | O_DIRECTORY));
    if (errorOut)
        *errorOut = fd.Get() >= 0 ? 0 : errno;
    return fd.Get() >= 0;
}

// The check on the last character keeps the root from giving "//name".
std::string JoinPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// "/a/b" gives "/a"; "/a" has its slash at position 0 and gives "/" instead of an empty string.
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A return of 0 with found null means there is no such user. pw_dir points into buffer, so it
    // is copied into the returned string before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

std::string WorkingFolder() {
    std::string buffer(4096, '\0');
    // ERANGE means the path did not fit, and the buffer doubles: 4096, 8192 and so on. Other
    // errors, such as a working folder that has been deleted, give the root.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    // On Linux the kernel can report a folder outside the current root with a text that does not
    // start with "/"; that is no usable path.
    return buffer.empty() || buffer.front() != '/' ? std::string("/") : buffer;
}

// Builds the path as a stack of components. With current "/a/b" and typed "../c/", the stack goes
// a b, then a, then a c, giving "/a/c" with folderOnly set.
TypedPath ResolveTypedPath(const std::string& current, const std::string& home,
                           const QString& typed, const FolderLister& list) {
    TypedPath result;
    std::vector<std::string> parts;
    // ".." at the root stays at the root, and "." adds nothing.
    const auto step = [&parts](std::string_view component) {
        if (component == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (component != ".") {
            parts.emplace_back(component);
        }
    };
    QStringList components = typed.split(QChar(u'/'), Qt::SkipEmptyParts);
    // "~" counts just when alone or before "/": "~x" is an ordinary relative name. The "~" itself
    // is then removed from the components, as home's own have taken its place.
    if (typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/"))) {
        for (std::string_view part : Components(home))
            step(part);
        components.removeFirst();
    } else if (!typed.startsWith(QChar(u'/'))) {
        for (std::string_view part : Components(current))
            step(part);
    }
    result.folderOnly = typed.endsWith(QChar(u'/'));
    std::vector<FolderEntry> entries;
    for (const QString& component : components) {
        if (component == QStringLiteral(".") || component == QStringLiteral("..")) {
            step(component.toStdString());
            continue;
        }
        std::string name = EncodeFileName(ToU16(component));
        // Only a name that is not UTF-8 is shown with U+FFFD, so only such a component can
        // stand for a name other than its own bytes.
        if (component.contains(QChar(kReplacement)) && list(PathOf(parts), entries)) {
            const FolderEntry* match = nullptr;
            int matches = 0;
            // Counts on after the first match, because a second one makes the choice ambiguous.
            // The return below leaves path empty, so callers must check ambiguous before they use
            // it.
            for (const FolderEntry& entry : entries)
                if (entry.shown == component) {
                    match = &entry;
                    ++matches;
                }
            if (matches > 1) {
                result.ambiguous = component;
                return result;
            }
            if (match)
                name = match->name;
        }
        parts.push_back(std::move(name));
    }
    result.path = PathOf(parts);
    return result;
}

// Without a "/" lastIndexOf gives -1, so the start is 0.
qsizetype LastComponentStart(const QString& typed) {
    return typed.lastIndexOf(QChar(u'/')) + 1;
}

// With "file10" and "file12" listed, "f" becomes "file1" and both are candidates. Called again
// with "file1", the text comes back unchanged, which is how the caller knows to offer the
// candidates.
Completion CompleteTyped(const QString& typed, const std::vector<FolderEntry>& entries,
                         bool showHidden, bool foldersOnly) {
    Completion result{typed, {}};
    if (typed == QStringLiteral("~")) {
        result.text = QStringLiteral("~/");
        return result;
    }
    const qsizetype start = LastComponentStart(typed);
    const QString before = typed.left(start);
    const QString partial = typed.mid(start);
    const bool hidden = showHidden || partial.startsWith(QChar(u'.'));
    // Points into entries, which must stay unchanged until the return. An empty partial, as after
    // "docs/", matches each entry the filters let through.
    std::vector<const FolderEntry*> matches;
    Qt::CaseSensitivity cs = Qt::CaseSensitive;
    // The second pass runs when the first found nothing, so an exact-case match is not made
    // ambiguous by names that differ in case.
    for (const Qt::CaseSensitivity each : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        cs = each;
        for (const FolderEntry& entry : entries)
            if ((hidden || !entry.shown.startsWith(QChar(u'.'))) &&
                (entry.folder || !foldersOnly) && entry.shown.startsWith(partial, cs))
                matches.push_back(&entry);
        if (!matches.empty())
            break;
    }
    if (matches.empty())
        return result;
    const auto completed = [&](const FolderEntry& entry) {
        return before + entry.shown + (entry.folder ? QStringLiteral("/") : QString());
    };
    if (matches.size() == 1) {
        result.text = completed(*matches.front());
        return result;
    }
    // The longest beginning the matches share, in the first match's case where case is ignored.
    const QString& first = matches.front()->shown;
    qsizetype common = first.size();
    // Each match can only shorten the common beginning, so what is left after the loop is shared
    // by them all.
    for (const FolderEntry* match : matches) {
        qsizetype k = 0;
        while (k < common && k < match->shown.size() &&
               (match->shown[k] == first[k] ||
                (cs == Qt::CaseInsensitive &&
                 match->shown[k].toCaseFolded() == first[k].toCaseFolded())))
            ++k;
        common = k;
    }
    // Two characters may share their first surrogate and differ in the second; the cut then moves
    // back before the pair.
    if (common > 0 && first[common - 1].isHighSurrogate())
        --common;
    // Where nothing can be added, the typed text is kept as it is, including its case.
    if (common > partial.size())
        result.text = before + first.left(common);
    for (const FolderEntry* match : matches)
        result.candidates << completed(*match);
    return result;
}

} // namespace kplat::qt
