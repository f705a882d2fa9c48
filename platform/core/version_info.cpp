/*
 * Turns a version block into a VersionInfo in two passes. parseNode first builds the whole tree of
 * nodes recursively, copying keys but keeping values as spans into the caller's bytes, so those
 * must outlive the tree. ParseVersionInfo then checks the root's key and signature and copies out
 * numbers, strings and translations, so its result no longer refers to the input. A malformed node
 * at any level rejects the whole block.
 */
#include "version_info.h"

#include "byte_reader.h"
#include "resource_lookup.h"

#include <algorithm>

namespace kplat::res {

namespace {

constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedInfoSize = 52;
constexpr WORD kTextValue = 1;
// The deepest path read below is root, StringFileInfo, table, string: depths 0 to 3. The limit
// bounds the recursion on nested input.
constexpr int kMaxDepth = 8;

// One node of the block: wLength, wValueLength, wType, key, value, children, each part
// starting on a DWORD boundary.
struct Node {
    std::u16string key;
    WORD type = 0;
    std::span<const std::uint8_t> value;
    std::vector<Node> children;
};

// Parses the node at offset pos of bytes (offsets count from the start of the block, which
// is what the alignment refers to).
std::optional<Node> parseNode(std::span<const std::uint8_t> bytes, std::size_t pos, int depth) {
    if (depth > kMaxDepth)
        return std::nullopt;
    ByteReader head(bytes, pos);
    const WORD length = head.u16();
    const WORD valueLength = head.u16();
    Node node;
    node.type = head.u16();
    // The order matters: the subtraction is unsigned and relies on the header read at pos having
    // succeeded. A length of at least 6 also guarantees that the parent's loop advances.
    if (!head.ok() || length < 6 || length > bytes.size() - pos)
        return std::nullopt;
    const std::size_t end = pos + length;
    // Cut at the end only, not at pos, so that offsets and alignment still count from the block's
    // start.
    ByteReader r(bytes.first(end), head.pos());
    node.key = r.zstring();
    r.alignTo4();
    // Text values count UTF-16 units, binary values bytes; a short value is cut to the node.
    const std::size_t valueBytes =
        node.type == kTextValue ? std::size_t{valueLength} * 2 : std::size_t{valueLength};
    node.value = r.bytes(std::min(valueBytes, r.remaining()));
    if (!r.ok())
        return std::nullopt;
    r.alignTo4();
    // Fewer than 6 bytes cannot hold a header and are ignored as padding.
    while (r.ok() && r.remaining() >= 6) {
        std::optional<Node> child = parseNode(bytes.first(end), r.pos(), depth + 1);
        if (!child)
            return std::nullopt;
        // Node does not keep its length, so it is read again to step over the child.
        ByteReader size(bytes, r.pos());
        r.skip(size.u16());
        r.alignTo4();
        node.children.push_back(std::move(*child));
    }
    return node;
}

// Stops at the first zero unit and drops an odd last byte: 41 00 42 00 00 00 gives "AB".
std::u16string textOf(std::span<const std::uint8_t> value) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const auto c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

} // namespace

std::optional<VersionInfo> ParseVersionInfo(std::span<const std::uint8_t> bytes) {
    std::optional<Node> root = parseNode(bytes, 0, 0);
    // The size check covers every fixed read below, which is why fixed.ok() is not asked.
    if (!root || root->key != u"VS_VERSION_INFO" || root->value.size() < kFixedInfoSize)
        return std::nullopt;
    ByteReader fixed(root->value);
    if (fixed.u32() != kFixedInfoSignature)
        return std::nullopt;
    VersionInfo info;
    fixed.u32(); // structure version
    const DWORD fileMs = fixed.u32(), fileLs = fixed.u32();
    const DWORD productMs = fixed.u32(), productLs = fixed.u32();
    // 0x00010002 and 0x00030004 give {1, 2, 3, 4}.
    auto split = [](WORD(&out)[4], DWORD ms, DWORD ls) {
        out[0] = HIWORD(ms);
        out[1] = LOWORD(ms);
        out[2] = HIWORD(ls);
        out[3] = LOWORD(ls);
    };
    split(info.fileVersion, fileMs, fileLs);
    split(info.productVersion, productMs, productLs);
    info.flagsMask = fixed.u32();
    info.flags = fixed.u32();
    info.os = fixed.u32();
    info.type = fixed.u32();
    info.subtype = fixed.u32();

    for (const Node& child : root->children) {
        if (child.key == u"StringFileInfo") {
            for (const Node& table : child.children) {
                std::vector<std::pair<std::u16string, std::u16string>> strings;
                for (const Node& entry : table.children)
                    strings.emplace_back(entry.key, textOf(entry.value));
                info.stringTables.emplace_back(table.key, std::move(strings));
            }
        } else if (child.key == u"VarFileInfo") {
            for (const Node& var : child.children) {
                if (var.key != u"Translation")
                    continue;
                ByteReader r(var.value);
                // A remainder under four bytes is dropped: 10 bytes give two pairs.
                while (r.remaining() >= 4) {
                    const WORD language = r.u16();
                    const WORD codePage = r.u16();
                    info.translations.emplace_back(language, codePage);
                }
            }
        }
    }
    return info;
}

std::optional<VersionInfo> LoadVersionInfo() {
    const ResourceEntry* entry = FindResourceEntry(RT_VERSION, MAKEINTRESOURCEW(1));
    if (entry == nullptr)
        return std::nullopt;
    return ParseVersionInfo(entry->data);
}

} // namespace kplat::res
