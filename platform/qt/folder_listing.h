// What the folder picker needs of the file system: a folder's entries with their exact names,
// the names as they are shown, and typed paths turned into exact ones.
//
// Paths are absolute byte strings without "." or ".." components, doubled or trailing "/"
// ("/" alone is the root). Names that are not UTF-8 are shown with U+FFFD for each byte that
// is not part of a well-formed sequence, so two names can look alike; a typed component is
// matched against the shown names so that such a name can still be typed.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kplat::qt {

struct FolderEntry {
    std::string name; // exact bytes
    QString shown;
    bool folder = false; // a directory, or a symbolic link to one
    bool link = false;
};

// What a name looks like: the decoded text with U+FFFD for every byte that is not UTF-8.
QString ShownName(std::string_view bytes);

// The entries of a folder, "." and ".." left out, in the file system's order; 0 on success,
// otherwise the errno of the failure (entries then holds what could be read). Here and in
// IsFolder, an error that passes (EINTR, EAGAIN, ENOMEM, EMFILE, ENFILE) is retried a few
// times before it counts.
int ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// Compares names as people count: runs of the digits 0-9 by their value (file9 before file10),
// everything else ignoring case; negative, 0 or positive. Names equal so ("a01", "A1") are
// told apart by the caller.
int NaturalCompare(const QString& a, const QString& b);

// The order the picker shows: folders first, then by the name as shown in natural order, then
// ignoring case only, then by the bytes so that look-alikes keep one order.
void SortForShowing(std::vector<FolderEntry>& entries);

// Whether path names a folder (links followed); errorOut gets the errno when it does not.
bool IsFolder(const std::string& path, int* errorOut = nullptr);

std::string JoinPath(const std::string& folder, std::string_view name);
// The folder that holds path; the root's is the root.
std::string ParentFolder(const std::string& path);

// The user's home folder: $HOME where it is an absolute path, else the password database's,
// else the root.
std::string HomeFolder();
// The working folder, from the kernel's own records (never from the file system); the root
// where it has none.
std::string WorkingFolder();

struct TypedPath {
    std::string path;        // absolute and clean; empty when ambiguous is set
    bool folderOnly = false; // the text ended with "/"
    QString ambiguous;       // a component that looks like more than one entry of its folder
};

// Lists a folder for the look-alike search (the picker's own listing may serve the current
// folder); false when it cannot be read.
using FolderLister = std::function<bool(const std::string& folder, std::vector<FolderEntry>&)>;

// A typed path, absolute, in home ("~" alone or "~/" first) or relative to current, with "."
// and ".." taken lexically. Each component holding U+FFFD stands for the one entry of its
// folder that is shown like it, when there is exactly one; with none it is taken as typed,
// with more it is ambiguous.
TypedPath ResolveTypedPath(const std::string& current, const std::string& home,
                           const QString& typed, const FolderLister& list);

// Where the last component of a typed path starts: after its last "/".
qsizetype LastComponentStart(const QString& typed);

struct Completion {
    QString text;           // typed, completed as far as the matches allow
    QStringList candidates; // with more than one match: each completed text, in the order shown
};

// Completes the last component of typed among entries (those of the folder that its earlier
// components name, in the order shown), by the names as shown: to the only match, with "/"
// after a folder, or to the longest beginning that all matches share (never half a surrogate
// pair). Matching is case-sensitive, or ignores case where nothing matches otherwise; hidden
// names (starting with ".") match only with showHidden or a component that starts with ".";
// foldersOnly leaves files out. "~" alone becomes "~/".
Completion CompleteTyped(const QString& typed, const std::vector<FolderEntry>& entries,
                         bool showHidden, bool foldersOnly);

} // namespace kplat::qt
