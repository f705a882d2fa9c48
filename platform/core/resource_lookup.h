// The module's resources: the compiled resource file embedded in the program, and the lookup
// that finds a resource in it by type and name, as the class library and the system do; with
// the string table and the manifest, which need no reader of their own. The readers of dialog
// templates, icons and the version block build on it.
//
// This provides a subset of the original; that is intentional: there is one module, this
// program, with no satellite resource modules, so AfxGetResourceHandle and
// AfxFindResourceHandle only ever give its handle (or null), and a lookup ignores the language.
#pragma once

#include "win_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The compiled .res file (32-byte-header format), linked in from kestrow_resources.
extern "C" const unsigned char kplat_module_res[];
extern "C" const std::size_t kplat_module_res_size;

namespace kplat::res {

// A resource type or name: a 16-bit ordinal, or a string (then ordinal is 0).
struct ResourceId {
    WORD ordinal = 0;
    std::u16string name;

    bool IsOrdinal() const { return name.empty(); }
    // True for the same MAKEINTRESOURCE ordinal, or the same string compared without regard to
    // ASCII case; a string "#123" stands for ordinal 123. A null id matches nothing.
    bool Matches(LPCWSTR id) const;
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    WORD memoryFlags = 0;
    std::span<const std::uint8_t> data;
};

// Every resource of a .res image, in file order, without the leading empty entry. Parsing
// stops at the first entry that does not fit in the bytes; the spans point into the bytes.
std::vector<ResourceEntry> ParseResFile(std::span<const std::uint8_t> bytes);

// The embedded .res image and its resources (parsed once; entries live for the program).
std::span<const std::uint8_t> ModuleResourceBytes();
std::vector<ResourceEntry> AllResources();

// The first resource of the module with that type and name (any language), or null.
const ResourceEntry* FindResourceEntry(LPCWSTR type, LPCWSTR name);

// String id from the string tables (block id / 16 + 1, slot id % 16). Missing and empty
// strings both give nothing, as for the system's string loading.
std::optional<std::u16string> LoadStringResource(UINT id);

// For tests: string id reads as text from now on (nothing or empty: as if missing), until
// ClearStringOverrides.
void OverrideStringResource(UINT id, std::optional<std::u16string> text);
void ClearStringOverrides();

// The manifest (RT_MANIFEST 1) as its bytes, or nothing.
std::optional<std::string> LoadManifest();

} // namespace kplat::res

// This module's handle for resource lookups; never null.
HINSTANCE AfxGetResourceHandle();
// The module holding resource lpszName of type lpszType: this module's handle when the
// resource exists, else null.
HINSTANCE AfxFindResourceHandle(LPCTSTR lpszName, LPCTSTR lpszType);
