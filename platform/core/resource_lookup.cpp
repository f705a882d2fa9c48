/*
 * Parses the embedded resource image on first use into a list of entries whose data spans point
 * back into that image, and answers lookups by scanning the list in file order. A string id goes
 * first to a mutex-guarded map of overrides and only then to its block, found by the same scan, as
 * the manifest is. The global functions at the end put these lookups behind the class library's
 * interface.
 */
#include "resource_lookup.h"

#include "byte_reader.h"
#include "text.h"

#include <map>
#include <mutex>

namespace kplat::res {

namespace {

constexpr std::size_t kMinHeaderSize = 32;

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The list is never changed once built, so the pointers FindResourceEntry hands out stay valid,
// and the static's initialization is thread-safe.
const std::vector<ResourceEntry>& moduleResources() {
    static const std::vector<ResourceEntry> entries = ParseResFile(ModuleResourceBytes());
    return entries;
}

// Any address of this module serves as its handle.
const char kModuleTag = 0;

} // namespace

bool ResourceId::Matches(LPCWSTR id) const {
    // Null has to be caught first: as an integer it passes IS_INTRESOURCE and would match ordinal
    // 0.
    if (id == nullptr)
        return false;
    if (IS_INTRESOURCE(id))
        return IsOrdinal() && ordinal == LOWORD(reinterpret_cast<std::uintptr_t>(id));
    std::u16string_view text(id);
    if (!text.empty() && text.front() == u'#') {
        unsigned value = 0;
        for (char16_t c : text.substr(1)) {
            // The bound is tested before the multiplication, so value never exceeds 65535 * 10 + 9
            // and cannot wrap, however many digits follow. "#70000" leaves the loop as 70000 and
            // fails the range test below.
            if (c < u'0' || c > u'9' || value > 0xFFFF)
                return false;
            value = value * 10 + static_cast<unsigned>(c - u'0');
        }
        return text.size() > 1 && value <= 0xFFFF && IsOrdinal() && ordinal == value;
    }
    if (IsOrdinal() || name.size() != text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(name[i]) != asciiLower(text[i]))
            return false;
    }
    return true;
}

std::vector<ResourceEntry> ParseResFile(std::span<const std::uint8_t> bytes) {
    std::vector<ResourceEntry> entries;
    std::size_t pos = 0;
    while (bytes.size() - pos >= kMinHeaderSize) {
        ByteReader r(bytes, pos);
        const DWORD dataSize = r.u32();
        const DWORD headerSize = r.u32();
        // Each size is compared with the bytes still left, not added to pos, and headerSize is
        // checked before it is subtracted, so a huge size in the image cannot wrap around and
        // pass.
        if (headerSize < kMinHeaderSize || headerSize > bytes.size() - pos ||
            dataSize > bytes.size() - pos - headerSize)
            break;
        // Ends where this entry's header ends, so that a name cannot be read on into the data; the
        // 8 bytes skipped are the two sizes read above.
        ByteReader header(bytes.first(pos + headerSize), pos + 8);
        ResourceEntry entry;
        header.nameOrOrdinal(entry.type.ordinal, entry.type.name);
        header.nameOrOrdinal(entry.name.ordinal, entry.name.name);
        header.alignTo4();
        header.u32(); // DataVersion
        entry.memoryFlags = header.u16();
        entry.language = header.u16();
        header.u32(); // Version
        header.u32(); // Characteristics
        if (!header.ok())
            break;
        entry.data = bytes.subspan(pos + headerSize, dataSize);
        // The file starts with an empty entry (type and name 0) that only marks the format.
        const bool marker = dataSize == 0 && entry.type.IsOrdinal() && entry.type.ordinal == 0;
        if (!marker)
            entries.push_back(std::move(entry));
        pos += headerSize + dataSize;
        // Entries start on 4-byte boundaries: one that ends at 37 moves on by 3 to 40. Padding may
        // carry pos past the last byte, and the check below then leaves before the loop
        // condition's unsigned subtraction wraps.
        pos += (4 - pos % 4) % 4;
        if (pos >= bytes.size())
            break;
    }
    return entries;
}

std::span<const std::uint8_t> ModuleResourceBytes() {
    return {reinterpret_cast<const std::uint8_t*>(kplat_module_res), kplat_module_res_size};
}

std::vector<ResourceEntry> AllResources() {
    return moduleResources();
}

const ResourceEntry* FindResourceEntry(LPCWSTR type, LPCWSTR name) {
    for (const ResourceEntry& entry : moduleResources()) {
        if (entry.type.Matches(type) && entry.name.Matches(name))
            return &entry;
    }
    return nullptr;
}

namespace {
struct StringOverrides {
    std::mutex mutex;
    std::map<UINT, std::optional<std::u16string>> texts;
};
StringOverrides& Overrides() {
    static StringOverrides overrides;
    return overrides;
}
} // namespace

void OverrideStringResource(UINT id, std::optional<std::u16string> text) {
    std::lock_guard<std::mutex> g(Overrides().mutex);
    Overrides().texts[id] = std::move(text);
}

void ClearStringOverrides() {
    std::lock_guard<std::mutex> g(Overrides().mutex);
    Overrides().texts.clear();
}

std::optional<std::u16string> LoadStringResource(UINT id) {
    {
        std::lock_guard<std::mutex> g(Overrides().mutex);
        if (auto it = Overrides().texts.find(id); it != Overrides().texts.end())
            return it->second && !it->second->empty() ? it->second : std::nullopt;
    }
    // A larger id would alias a real block: 0x100000 / 16 + 1 is 65537, which MAKEINTRESOURCEW
    // cuts to 1. Overrides, looked up before this, are not bound by it.
    if (id > 0xFFFF)
        return std::nullopt;
    const ResourceEntry* block = FindResourceEntry(RT_STRING, MAKEINTRESOURCEW(id / 16 + 1));
    if (block == nullptr)
        return std::nullopt;
    ByteReader r(block->data);
    // Slots vary in length, so those before the wanted one must be read to find where it starts:
    // id 1000 is slot 8 of block 63.
    for (UINT slot = 0; slot < 16 && r.ok(); ++slot) {
        const WORD length = r.u16();
        std::span<const std::uint8_t> chars = r.bytes(std::size_t{length} * 2);
        if (!r.ok())
            break;
        if (slot != id % 16)
            continue;
        std::u16string text;
        text.reserve(length);
        for (std::size_t i = 0; i + 1 < chars.size(); i += 2)
            text += static_cast<char16_t>(chars[i] | chars[i + 1] << 8);
        // Tables compiled to NUL-terminate their strings count the terminator.
        if (!text.empty() && text.back() == u'\0')
            text.pop_back();
        if (text.empty())
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> LoadManifest() {
    const ResourceEntry* entry = FindResourceEntry(RT_MANIFEST, MAKEINTRESOURCEW(1));
    if (entry == nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(entry->data.data()), entry->data.size());
}

} // namespace kplat::res

HINSTANCE AfxGetResourceHandle() {
    return reinterpret_cast<HINSTANCE>(const_cast<char*>(&kplat::res::kModuleTag));
}

HINSTANCE AfxFindResourceHandle(LPCTSTR lpszName, LPCTSTR lpszType) {
    return kplat::res::FindResourceEntry(lpszType, lpszName) != nullptr ? AfxGetResourceHandle()
                                                                        : nullptr;
}

// TRUE means non-empty text, since LoadStringResource never returns an empty string; on failure
// the previous content is cleared.
BOOL CString::LoadString(UINT nID) {
    std::optional<std::u16string> text = kplat::res::LoadStringResource(nID);
    if (!text) {
        Empty();
        return FALSE;
    }
    Assign(*text);
    return TRUE;
}
