// The version block (RT_VERSION 1): the fixed file information, the string tables and the
// translations.
#pragma once

#include "win_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kplat::res {

struct VersionInfo {
    // Most significant part first: 1.0.0.1 is {1, 0, 0, 1}.
    WORD fileVersion[4] = {};
    WORD productVersion[4] = {};
    DWORD flagsMask = 0, flags = 0, os = 0, type = 0, subtype = 0;
    // StringFileInfo: per table key (e.g. "040904e4") its name/value pairs in file order.
    std::vector<std::pair<std::u16string, std::vector<std::pair<std::u16string, std::u16string>>>>
        stringTables;
    // VarFileInfo "Translation": (language, code page) pairs.
    std::vector<std::pair<WORD, WORD>> translations;
};

// Decodes a VS_VERSIONINFO block; nothing when it is not one or is cut short.
std::optional<VersionInfo> ParseVersionInfo(std::span<const std::uint8_t> bytes);

std::optional<VersionInfo> LoadVersionInfo();

} // namespace kplat::res
