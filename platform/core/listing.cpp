#include "listing.h"

#include "slice_budget.h"
#include "transient_errors.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat {

namespace {

// The records a part of a listing read in parts holds at least (a few thousand entries): a
// folder of fewer is read whole however long its reads wait for the disk.
constexpr std::size_t kMinListingPart = 64 * 1024;

// Half a slice: a part read on the walk's way leaves the slice time to report its entries.
std::atomic<std::int64_t> g_partTimeNs{std::chrono::nanoseconds(kSliceBudget / 2).count()};

// Appends the records of one read of fd's listing to packed; false once the listing has ended
// (or a read failed for good).
bool ReadOnce(int fd, ListingBuffer& buffer, Listing& packed) {
    char* const dents = buffer.Get();
    const ssize_t n = RetryTransient([&] { return ::getdents64(fd, dents, ListingBuffer::kSize); });
    if (n <= 0)
        return false;
    for (ssize_t pos = 0; pos < n;) {
        const char* rec = dents + pos;
        unsigned short reclen;
        unsigned char type;
        std::uint64_t ino;
        std::memcpy(&reclen, rec + offsetof(struct dirent64, d_reclen), sizeof reclen);
        std::memcpy(&ino, rec + offsetof(struct dirent64, d_ino), sizeof ino);
        std::memcpy(&type, rec + offsetof(struct dirent64, d_type), sizeof type);
        const char* name = rec + offsetof(struct dirent64, d_name);
        const std::size_t len = std::strlen(name);
        pos += reclen;

        // "." and ".." are folders whatever a stat would say: in a folder that can be read
        // but not searched, theirs fails where the file system gives no type.
        unsigned char flags;
        if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'))) {
            flags = kFlagDir | kFlagDots;
        } else {
            bool dir = type == DT_DIR;
            if (type == DT_UNKNOWN) {
                struct stat st;
                dir = RetryTransient(
                          [&] { return ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
                      S_ISDIR(st.st_mode);
            }
            flags = dir ? kFlagDir : 0;
        }

        const std::size_t at = packed.size();
        const bool sub = flags == kFlagDir;
        packed.resize(at + kRecordHeader + len + (sub ? kRecordIno : 0));
        packed[at] = static_cast<char>(len & 0xFF);
        packed[at + 1] = static_cast<char>(len >> 8);
        packed[at + 2] = static_cast<char>(flags);
        std::memcpy(packed.data() + at + kRecordHeader, name, len);
        if (sub)
            std::memcpy(packed.data() + at + kRecordHeader + len, &ino, sizeof ino);
    }
    return true;
}

} // namespace

bool HasSubfolder(const Listing& listing) {
    for (std::size_t pos = 0; pos < listing.size(); pos += RecordSize(listing.data() + pos))
        if (IsSubfolder(listing.data() + pos))
            return true;
    return false;
}

bool ReadListingUntil(int fd, ListingBuffer& dents, Listing& packed,
                      std::chrono::steady_clock::time_point deadline) {
    const std::size_t start = packed.size();
    for (;;) {
        if (!ReadOnce(fd, dents, packed))
            return true;
        if (packed.size() - start >= kMinListingPart &&
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

std::chrono::steady_clock::time_point ListingPartDeadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::nanoseconds(g_partTimeNs.load(std::memory_order_relaxed));
}

std::chrono::nanoseconds SetListingPartTime(std::chrono::nanoseconds time) {
    return std::chrono::nanoseconds(g_partTimeNs.exchange(time.count()));
}

} // namespace kplat
