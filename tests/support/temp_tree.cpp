/*
 * Creates a uniquely named temporary folder, fills it on request and removes it in the destructor.
 * Creation errors throw, while a folder left over at the end is recorded as a test failure.
 * Removal goes depth first with a loop instead of recursion, keeping the open folder and a stack
 * of its ancestors in step.
 */
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the error as a value, so building the message cannot change it.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

void MakeFolders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        Fail("cannot create the folder", path.string(), error.value());
}

// Removes path and everything below it without following links and without crossing into
// other mounts, however deep the tree (descriptors are opened relative to each other) and
// whatever the permissions below it.
void RemoveTree(const std::string& path) {
    // A link or plain file at path fails to open as a folder and is simply unlinked.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(path.c_str());
        return;
    }
    // One level on the way from the root to fd; the last frame describes the folder fd has open.
    struct Frame {
        std::string name; // within the parent
        dev_t dev;
        ino_t ino;
        std::set<std::string> skip; // entries that cannot be removed
    };
    struct stat st;
    ::fstat(fd, &st);
    const dev_t rootDev = st.st_dev;
    std::vector<Frame> stack{{"", st.st_dev, st.st_ino, {}}};

    while (fd >= 0) {
        // Remove what is not a folder; pick one folder to descend into.
        std::string sub;
        // closedir closes the descriptor it was given, so it gets a duplicate. Both share one read
        // position, hence the rewind before a folder is listed again.
        DIR* d = ::fdopendir(::dup(fd));
        if (d != nullptr) {
            ::rewinddir(d);
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                // What could not be removed is passed over on later listings; otherwise the same
                // folder would be picked again without end.
                if (name == "." || name == ".." || stack.back().skip.count(name))
                    continue;
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (!S_ISDIR(st.st_mode)) {
                    if (::unlinkat(fd, e->d_name, 0) != 0)
                        stack.back().skip.insert(name);
                    continue;
                }
                // The device check misses a bind mount from the same file system, so the
                // ancestors' inodes are compared as well.
                bool loop = st.st_dev != rootDev;
                for (const Frame& f : stack)
                    loop = loop || (f.dev == st.st_dev && f.ino == st.st_ino);
                if (loop) // another mount, or a bind of a folder above: never enter
                    stack.back().skip.insert(name);
                else if (sub.empty())
                    sub = name;
            }
            ::closedir(d);
        }
        if (!sub.empty()) {
            int child = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder its owner may not read is opened up and tried once more.
            if (child < 0 && errno == EACCES) {
                ::fchmodat(fd, sub.c_str(), 0700, 0);
                child = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (child < 0 || ::fstat(child, &st) != 0) {
                if (child >= 0)
                    ::close(child);
                stack.back().skip.insert(sub);
                continue;
            }
            ::close(fd);
            // Only the current folder stays open, so a deep tree does not use up descriptors.
            fd = child;
            stack.push_back({sub, st.st_dev, st.st_ino, {}});
            continue;
        }
        // Back at the root with nothing left to enter.
        if (stack.size() == 1)
            break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        const std::string name = stack.back().name;
        stack.pop_back();
        // The emptied folder is removed from its parent, which is then listed afresh. If that
        // fails, the name goes into the parent's skip set, as the frame on top is now the
        // parent's.
        if (fd >= 0 && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
            stack.back().skip.insert(name);
    }
    if (fd >= 0)
        ::close(fd);
    ::rmdir(path.c_str());
}

} // namespace

TempTree::TempTree() {
    std::string pattern = std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data()))
        Fail("cannot create the temporary folder", pattern, errno);
    m_root = pattern;
}

TempTree::~TempTree() {
    RemoveTree(m_root.string());
    struct stat st;
    // lstat succeeding means something is still there. A destructor must not throw, so this is
    // reported to the test instead.
    if (::lstat(m_root.c_str(), &st) == 0)
        ADD_FAILURE() << "cannot remove " << m_root.string();
}

std::string TempTree::Path(const std::string& relative) const {
    // Joining an empty path would add a trailing slash, so the root is returned as it is. An
    // absolute argument would replace the root altogether.
    return relative.empty() ? m_root.string() : (m_root / relative).string();
}

void TempTree::AddFolder(const std::string& relative) {
    MakeFolders(m_root / relative);
}

void TempTree::AddFile(const std::string& relative) {
    const std::filesystem::path path = m_root / relative;
    MakeFolders(path.parent_path());
    // A file already there is cut to nothing and written again, so adding it twice is no error.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create the file", path.string(), errno);
    const bool written = ::write(fd, "x", 1) == 1;
    // Saved before close, which may set errno itself; the message then names the write's error if
    // the write failed, else that of close.
    const int writeError = errno;
    if (::close(fd) != 0 || !written)
        Fail("cannot write the file", path.string(), written ? errno : writeError);
}
