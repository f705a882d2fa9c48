// A folder's listing as a walk keeps it, and reading one from a folder's descriptor.
//
// A listing is a run of packed records, one per entry in the file system's order: two bytes of
// name length (low byte first), one flag byte and the name's bytes, and for a subfolder then the
// inode number its entry gives (8 bytes, this machine's order). The walker, the read-ahead and
// the enumerator all read and share listings in this form (read once, never changed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kplat {

using Listing = std::vector<char>;

constexpr unsigned char kFlagDir = 1;  // a real directory (never a symbolic link)
constexpr unsigned char kFlagDots = 2; // "." or ".."
constexpr std::size_t kRecordHeader = 3;
constexpr std::size_t kRecordIno = sizeof(std::uint64_t);

inline std::size_t RecordNameLength(const char* rec) {
    return static_cast<unsigned char>(rec[0]) |
           (static_cast<std::size_t>(static_cast<unsigned char>(rec[1])) << 8);
}
inline unsigned char RecordFlags(const char* rec) {
    return static_cast<unsigned char>(rec[2]);
}
inline std::string_view RecordName(const char* rec) {
    return {rec + kRecordHeader, RecordNameLength(rec)};
}
// A folder a walk descends into: a real directory other than "." and "..".
inline bool IsSubfolder(const char* rec) {
    return (RecordFlags(rec) & (kFlagDir | kFlagDots)) == kFlagDir;
}
inline std::size_t RecordSize(const char* rec) {
    return kRecordHeader + RecordNameLength(rec) + (IsSubfolder(rec) ? kRecordIno : 0);
}
// A subfolder's inode number as its parent's listing gives it.
inline std::uint64_t RecordIno(const char* rec) {
    std::uint64_t ino;
    std::memcpy(&ino, rec + kRecordHeader + RecordNameLength(rec), sizeof ino);
    return ino;
}
bool HasSubfolder(const Listing& listing);

// The buffer one read of a listing goes into: allocated at the first read and never zeroed, so
// that the small folders of most walks touch only the pages they fill.
class ListingBuffer {
public:
    static constexpr std::size_t kSize = 64 * 1024;
    char* Get() {
        if (!m_data)
            m_data = std::make_unique_for_overwrite<char[]>(kSize);
        return m_data.get();
    }

private:
    std::unique_ptr<char[]> m_data;
};

// Reads on in fd's listing, appending its records to packed (dents is the read buffer, kept
// for the next call), until the listing ends (true) or a read ends after deadline with at least
// 64 KiB of records appended (false: more may follow). A read error ends the listing. An entry
// whose type the file system does not give is looked up without following links.
bool ReadListingUntil(int fd, ListingBuffer& dents, Listing& packed,
                      std::chrono::steady_clock::time_point deadline);
// The same until the listing ends.
inline void ReadWholeListing(int fd, ListingBuffer& dents, Listing& packed) {
    ReadListingUntil(fd, dents, packed, std::chrono::steady_clock::time_point::max());
}

// A folder still being read after a part's time, with no subfolder in what was read of it (a
// folder of a great many files), is walked in parts of that much reading each (see
// folder_walk.h). The end of a part read from now; the time set before, set to zero (every read
// a part, for tests) or back.
std::chrono::steady_clock::time_point ListingPartDeadline();
std::chrono::nanoseconds SetListingPartTime(std::chrono::nanoseconds time);

} // namespace kplat
