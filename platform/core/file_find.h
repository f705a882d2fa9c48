// Directory enumeration with the class library's CFileFind operations, on Linux: a thin facade
// over the walk of the calling worker (folder_walk.h).
//
// FindFile takes a folder text followed by the suffix "\*.*" and lists that folder at once, so a
// level holds no descriptor while the caller walks its entries and descends (a folder of a great
// many files excepted: it comes a part at a time, see folder_walk.h). Names are file-system
// bytes decoded into UTF-16 (see utf.h); paths use "/". Walking a tree (FindFile on GetFilePath
// of a directory entry while the parent enumerator is alive) opens each folder relative to its
// parent, never follows a symbolic link, and refuses a folder that is one of its own ancestors
// (a bind mount). An enumerator is used on the worker that called its FindFile.
#pragma once

#include "folder_text.h"
#include "text.h"
#include "win_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kplat {
class FolderWalk;
class ListingParts;
} // namespace kplat

class CFileFind {
public:
    CFileFind();
    ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Begins enumerating the folder named by pstrName less its "\*.*" suffix ("" is "/", and a
    // null pattern is the current folder "."). TRUE when the folder has at least one entry ("."
    // and ".." count); no entry is current until FindNextFileW. FALSE for a pattern without the
    // suffix and for a folder that is missing, not a directory, unreadable or an ancestor loop.
    BOOL FindFile(LPCTSTR pstrName = nullptr, DWORD dwUnused = 0);
    // The same for a text, read as far as its first NUL unit as through a pointer, but without
    // measuring it unit by unit: a deep walk's pattern is a long path.
    BOOL FindFile(const CString& strName, DWORD dwUnused = 0);

    // Makes the next entry current. TRUE when a further entry follows it; FALSE when the entry
    // just made current is the last (it stays current) or when there is none.
    BOOL FindNextFileW();
#ifndef FindNextFile
    BOOL FindNextFile() {
        return FindNextFileW();
    }
#endif

    // FILE_ATTRIBUTE_DIRECTORY is set for a real directory only: never for a symbolic link.
    BOOL MatchesMask(DWORD dwMask) const;
    BOOL IsDirectory() const {
        return MatchesMask(FILE_ATTRIBUTE_DIRECTORY);
    }
    BOOL IsDots() const;

    // The current entry's name, and the folder text as given joined to it by one "/" (none is
    // added to a folder text that ends in "/", such as the root "/" itself).
    CString GetFileName() const;
    CString GetFilePath() const;

    void Close();

private:
    // FindFile for the pattern, or for the current folder when there is none.
    BOOL FindPattern(const std::u16string_view* pattern);
    // The next part of a listing read in parts; null when there is none.
    std::shared_ptr<const std::vector<char>> ReadOn();

    // Listing records (see listing.h), shared with the read-ahead that may have read them.
    std::shared_ptr<const std::vector<char>> m_listing;
    std::shared_ptr<const std::vector<char>> m_more; // the part after m_listing, once read
    std::unique_ptr<kplat::ListingParts> m_parts;    // the parts still to be read
    std::size_t m_next = 0;                          // offset of the record after the current one
    std::size_t m_current = SIZE_MAX; // offset of the current record, SIZE_MAX when none
    kplat::FolderText m_folder;       // folder text as given, shared with the enclosing levels
    std::uint64_t m_serial = 0;       // identifies this enumerator's level in its thread's chain
    std::size_t m_level = 0;
};
