// make-tree DIR N: a reproducible tree of N entries under DIR (which must be missing or empty).
//
// About one entry in eleven is a folder and the rest are files, spread evenly so each folder
// holds about ten; the folders form a complete tree in breadth-first order whose fan-out is the
// smallest that fits them within six levels. Names come from a generator seeded by the entry's
// position only, so the same N always gives the same tree. Files are empty. The subtrees of
// DIR's own folders are made in parallel, one thread each.
//
// make-tree --flat DIR N makes one folder of N files instead: DIR itself holds them all.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kFilesPerFolder = 10;
constexpr int kLevels = 6;

struct Shape {
    std::uint64_t folders = 0; // folders below DIR (DIR itself is not counted)
    std::uint64_t files = 0;
    std::uint64_t fanOut = 2;
};

Shape ShapeFor(std::uint64_t entries) {
    Shape s;
    s.folders = entries / (kFilesPerFolder + 1);
    s.files = entries - s.folders;
    for (;; ++s.fanOut) {
        std::uint64_t capacity = 0, level = 1;
        for (int k = 0; k < kLevels; ++k) {
            level *= s.fanOut;
            capacity += level;
        }
        if (capacity >= s.folders)
            break;
    }
    return s;
}

// A small deterministic mix (splitmix64) so that names vary in length like real ones.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

void NameFor(char kind, std::uint64_t id, std::string& out) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t h = Mix(id * 2 + (kind == 'd' ? 1 : 0));
    const int extra = static_cast<int>(h % 13); // 0..12 letters after the number
    h /= 13;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%c%llu_", kind, static_cast<unsigned long long>(id));
    for (int i = 0; i < extra; ++i) {
        buf[n++] = kLetters[h % 36];
        h = Mix(h);
    }
    if (kind == 'f') {
        static const char* const kExt[] = {".txt", ".dat", ".cpp", ".h", ".png", ".json"};
        n += std::snprintf(buf + n, sizeof buf - n, "%s", kExt[h % 6]);
    }
    out.assign(buf, static_cast<std::size_t>(n));
}

class Maker {
public:
    explicit Maker(const Shape& s) : m_shape(s) {}

    // Fills the folder of node (0 is DIR itself), open as fd: its files, then its subfolders.
    bool Fill(std::uint64_t node, int fd) {
        if (!MakeFiles(node, fd))
            return false;
        for (std::uint64_t c = FirstChild(node); c <= LastChild(node); ++c)
            if (!MakeFolder(c, fd))
                return false;
        return true;
    }

    bool MakeFiles(std::uint64_t node, int fd) {
        const std::uint64_t containers = m_shape.folders + 1;
        const std::uint64_t first = node * m_shape.files / containers;
        const std::uint64_t last = (node + 1) * m_shape.files / containers;
        for (std::uint64_t f = first; f < last; ++f) {
            NameFor('f', f, m_name);
            if (::mknodat(fd, m_name.c_str(), S_IFREG | 0644, 0) != 0)
                return Fail("mknodat", m_name);
            ++m_madeFiles;
        }
        return true;
    }

    // Makes folder node in the folder open as parentFd, and everything below it.
    bool MakeFolder(std::uint64_t node, int parentFd) {
        NameFor('d', node, m_name);
        if (::mkdirat(parentFd, m_name.c_str(), 0755) != 0)
            return Fail("mkdirat", m_name);
        const int fd = ::openat(parentFd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Fail("openat", m_name);
        ++m_madeFolders;
        const bool ok = Fill(node, fd);
        ::close(fd);
        return ok;
    }

    std::uint64_t FirstChild(std::uint64_t node) const { return node * m_shape.fanOut + 1; }
    std::uint64_t LastChild(std::uint64_t node) const {
        const std::uint64_t last = node * m_shape.fanOut + m_shape.fanOut;
        return last < m_shape.folders ? last : m_shape.folders;
    }

    std::uint64_t MadeFolders() const { return m_madeFolders; }
    std::uint64_t MadeFiles() const { return m_madeFiles; }

private:
    bool Fail(const char* what, const std::string& name) {
        std::fprintf(stderr, "make-tree: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
        return false;
    }

    Shape m_shape;
    std::string m_name;
    std::uint64_t m_madeFolders = 0;
    std::uint64_t m_madeFiles = 0;
};

int Depth(const Shape& s) {
    int depth = 0;
    for (std::uint64_t node = s.folders; node > 0; node = (node - 1) / s.fanOut)
        ++depth;
    return depth + 1; // the files in the deepest folders are one level further down
}

bool IsEmptyDir(const char* path) {
    DIR* d = ::opendir(path);
    if (!d)
        return false;
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

} // namespace

int main(int argc, char** argv) {
    const bool flat = argc == 4 && std::strcmp(argv[1], "--flat") == 0;
    if (flat) {
        --argc;
        ++argv;
    }
    char* end = nullptr;
    const unsigned long long entries = argc == 3 ? std::strtoull(argv[2], &end, 10) : 0;
    if (argc != 3 || end == argv[2] || *end != '\0' || entries < 1) {
        std::fprintf(stderr, "usage: make-tree [--flat] DIR N   (N >= 1 entries, DIR missing or "
                             "empty)\n");
        return 2;
    }
    const char* dir = argv[1];
    if (::mkdir(dir, 0755) != 0 && !(errno == EEXIST && IsEmptyDir(dir))) {
        std::fprintf(stderr, "make-tree: %s: must be a missing or empty folder\n", dir);
        return 1;
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "make-tree: %s: %s\n", dir, std::strerror(errno));
        return 1;
    }
    Shape shape = ShapeFor(entries);
    if (flat) {
        shape.folders = 0;
        shape.files = entries;
    }
    const auto start = std::chrono::steady_clock::now();
    Maker top(shape);
    bool ok = top.MakeFiles(0, fd);
    std::uint64_t folders = 0, files = top.MadeFiles();
    {
        std::vector<Maker> makers(top.LastChild(0) + 1 - top.FirstChild(0), Maker(shape));
        std::vector<char> results(makers.size(), 0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; ok && i < makers.size(); ++i)
            threads.emplace_back(
                [&, i] { results[i] = makers[i].MakeFolder(top.FirstChild(0) + i, fd); });
        for (std::size_t i = 0; i < threads.size(); ++i) {
            threads[i].join();
            ok = ok && results[i];
            folders += makers[i].MadeFolders();
            files += makers[i].MadeFiles();
        }
    }
    ::close(fd);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("made %s: folders=%llu files=%llu entries=%llu fan-out=%llu depth=%d "
                "seconds=%.2f\n",
                dir, static_cast<unsigned long long>(folders),
                static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(folders + files),
                static_cast<unsigned long long>(shape.fanOut), Depth(shape), seconds);
    return ok ? 0 : 1;
}
