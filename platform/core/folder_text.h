// The folder texts of one thread's enumerators, kept once.
//
// A walk's enumerators are nested: each one's folder is its parent's folder, a separator and a
// name. Keeping every level's whole folder text would cost depth times path length; instead the
// thread keeps the text of the folder entered last, and each enumerator's folder names a prefix
// of it. An enumerator whose folder stops being a prefix (another folder was started that does
// not lie below it) is given a copy of its own first, so any order of use stays correct.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kplat {

class WalkText;

// One enumerator's folder text: a prefix of its thread's walk text, or a copy of its own.
class FolderText {
public:
    FolderText() = default;
    ~FolderText() { Clear(); }
    FolderText(const FolderText&) = delete;
    FolderText& operator=(const FolderText&) = delete;

    std::u16string_view View() const;
    void Clear();

private:
    friend class WalkText;
    WalkText* m_walk = nullptr; // set while the text is a prefix of m_walk's
    std::size_t m_length = 0;
    std::u16string m_own;
};

// The text of the folder a thread entered last, and the folder texts that name its prefixes.
// Used on one thread only.
class WalkText {
public:
    WalkText() = default;
    ~WalkText(); // gives every folder text still attached a copy of its own
    WalkText(const WalkText&) = delete;
    WalkText& operator=(const WalkText&) = delete;

    // Makes folder the walk text and text its prefix naming all of it. Attached texts that are
    // not a prefix of folder are given their own copy first.
    void Attach(FolderText& text, std::u16string_view folder);

private:
    friend class FolderText;
    void Detach(FolderText& text);
    void GiveOwnCopy(FolderText& text);

    std::u16string m_text;
    // The attached texts, shortest first: all prefixes of m_text, so each one is a prefix of
    // the ones after it.
    std::vector<FolderText*> m_attached;
};

} // namespace kplat
