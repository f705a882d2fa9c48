// bare-walk DIR: the floor for a walk of DIR on this machine. One thread, getdents64 straight
// into a buffer per level, each folder opened relative to its parent without following links,
// d_type trusted except DT_UNKNOWN (then fstatat without following). Nothing is decoded,
// copied or reported per entry: it only counts. Prints the totals in kestrow-walk's format.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// main opens DIR and hands its descriptor to a Walker, which goes depth first: a subfolder is
// walked to its end before the parent's next entry is looked at. All levels add to one Totals,
// which main reads once the outermost Walk has returned. Walk only borrows its descriptor; whoever
// opened it closes it.
constexpr std::size_t kBufferSize = 32 * 1024;

struct Totals {
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::uint64_t errors = 0;
};

class Walker {
public:
    void Walk(int fd, std::size_t depth) {
        // Depth rises by one per call, so a single push is enough; sibling folders reuse their
        // level's buffer.
        if (m_buffers.size() <= depth)
            m_buffers.push_back(std::make_unique<char[]>(kBufferSize));
        // Stays valid while deeper calls grow m_buffers: that moves the owning pointers, not the
        // arrays, so the parent can resume its half-read batch.
        char* buf = m_buffers[depth].get();
        for (;;) {
            const ssize_t n = ::getdents64(fd, buf, kBufferSize);
            if (n <= 0) {
                if (n < 0)
                    ++m_totals.errors;
                return;
            }
            for (ssize_t pos = 0; pos < n;) {
                const auto* d = reinterpret_cast<const dirent64*>(buf + pos);
                // Records vary in length, so step on now, before any continue below; d still
                // points at the current one.
                pos += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                bool dir = d->d_type == DT_DIR;
                if (d->d_type == DT_UNKNOWN) {
                    struct stat st;
                    // An entry whose stat fails counts as a file, not as an error.
                    dir = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (!dir) {
                    ++m_totals.files;
                    continue;
                }
                // Counted before the open, so an unopenable folder appears in both folders and
                // errors.
                ++m_totals.folders;
                const int child =
                    ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) {
                    ++m_totals.errors;
                    continue;
                }
                Walk(child, depth + 1);
                ::close(child);
            }
        }
    }

    const Totals& totals() const { return m_totals; }

private:
    std::vector<std::unique_ptr<char[]>> m_buffers;
    Totals m_totals;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: bare-walk DIR\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // No O_NOFOLLOW here: DIR itself may be a symbolic link. It is not counted in folders.
    const int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    Walker walker;
    walker.Walk(fd, 0);
    ::close(fd);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Totals& t = walker.totals();
    std::printf("folders=%llu files=%llu seconds=%.3f\n",
                static_cast<unsigned long long>(t.folders),
                static_cast<unsigned long long>(t.files), seconds);
    // Errors leave the exit status at 0.
    if (t.errors)
        std::fprintf(stderr, "bare-walk: %llu folders could not be read\n",
                     static_cast<unsigned long long>(t.errors));
    return 0;
}
