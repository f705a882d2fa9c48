/*
 * Decodes an extended dialog template by reading its fields strictly in stored order: header,
 * optional font, then the items. The reader's ok() is tested after each group of reads, so
 * truncated data yields no template rather than a partial one.
 */
#include "dialog_template.h"

#include "byte_reader.h"
#include "resource_lookup.h"

namespace kplat::res {

namespace {

constexpr WORD kExtendedVersion = 1;
constexpr WORD kExtendedSignature = 0xFFFF;

} // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes);
    if (r.u16() != kExtendedVersion || r.u16() != kExtendedSignature)
        return std::nullopt;
    DialogTemplate dlg;
    dlg.helpId = r.u32();
    dlg.exStyle = r.u32();
    dlg.style = r.u32();
    const WORD itemCount = r.u16();
    dlg.x = r.i16();
    dlg.y = r.i16();
    dlg.cx = r.i16();
    dlg.cy = r.i16();
    r.nameOrOrdinal(dlg.menuOrdinal, dlg.menuName);
    r.nameOrOrdinal(dlg.classOrdinal, dlg.className);
    dlg.caption = r.zstring();
    // The font fields are stored only with this style bit; reading them without it would consume
    // bytes of the first item.
    if (dlg.style & DS_SETFONT) {
        dlg.pointSize = r.u16();
        dlg.weight = r.u16();
        dlg.italic = r.u8();
        dlg.charset = r.u8();
        dlg.typeface = r.zstring();
    }
    if (!r.ok())
        return std::nullopt;

    dlg.items.reserve(itemCount);
    for (WORD i = 0; i < itemCount; ++i) {
        r.alignTo4(); // every item starts on a DWORD boundary
        DialogItemTemplate item;
        item.helpId = r.u32();
        item.exStyle = r.u32();
        item.style = r.u32();
        item.x = r.i16();
        item.y = r.i16();
        item.cx = r.i16();
        item.cy = r.i16();
        item.id = r.u32();
        r.nameOrOrdinal(item.classAtom, item.className);
        r.nameOrOrdinal(item.textOrdinal, item.text);
        const WORD extra = r.u16();
        // The creation data is copied into the item, so the template does not depend on the input
        // bytes afterwards.
        std::span<const std::uint8_t> data = r.bytes(extra);
        item.creationData.assign(data.begin(), data.end());
        // Checked per item, so a count larger than the data stops at the first incomplete item: a
        // count of 500 with bytes for 3 fails on the fourth.
        if (!r.ok())
            return std::nullopt;
        dlg.items.push_back(std::move(item));
    }
    return dlg;
}

std::optional<DialogTemplate> LoadDialogTemplate(UINT id) {
    // The numeric id is passed in the pointer-typed form that resource names use.
    const ResourceEntry* entry = FindResourceEntry(RT_DIALOG, MAKEINTRESOURCEW(id));
    if (entry == nullptr)
        return std::nullopt;
    return ParseDialogTemplate(entry->data);
}

} // namespace kplat::res
