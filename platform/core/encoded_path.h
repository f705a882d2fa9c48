// The file-system bytes of the folder text a walk opened last, kept beside that text.
//
// A walk opens folders one below another or beside the one before, so a new folder text
// shares all but its last names with the one before. Encoding only the names that differ keeps
// the cost of a deep folder's open to its own name, not to its whole path; a whole re-encode
// would make a deep chain cost its depth times its path's length.
#pragma once

#include <string>
#include <string_view>

namespace kplat {

class EncodedPath {
public:
    // Makes the bytes those of text (as EncodeFileName would give them) and returns them.
    const std::string& Set(std::u16string_view text);

private:
    std::u16string m_text; // the text m_bytes encodes
    std::string m_bytes;
};

} // namespace kplat
