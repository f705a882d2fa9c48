// Dialog templates in the extended format (DLGTEMPLATEEX with DLGITEMTEMPLATEEX items), read
// from the module's RT_DIALOG resources.
#pragma once

#include "win_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kplat::res {

// Atoms of the predefined control classes, as a template names them (0xFFFF + atom).
constexpr WORD kClassButton = 0x0080;
constexpr WORD kClassEdit = 0x0081;
constexpr WORD kClassStatic = 0x0082;
constexpr WORD kClassListBox = 0x0083;
constexpr WORD kClassScrollBar = 0x0084;
constexpr WORD kClassComboBox = 0x0085;

struct DialogItemTemplate {
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;             // as stored: "no id" is 0xFFFFFFFF (or 0xFFFF)
    WORD classAtom = 0;       // predefined class, 0 when the class is named by className
    std::u16string className; // empty when classAtom is set
    std::u16string text;      // empty when textOrdinal is set
    WORD textOrdinal = 0;     // resource ordinal as text (e.g. icon 128), 0 when text is a string
    std::vector<std::uint8_t> creationData;

    // The control's identifier, -1 for "none".
    int ControlId() const { return id == 0xFFFFFFFFu || id == 0xFFFFu ? -1 : static_cast<int>(id); }
};

struct DialogTemplate {
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD menuOrdinal = 0;
    std::u16string menuName;
    WORD classOrdinal = 0;
    std::u16string className;
    std::u16string caption;
    // Present when the style has DS_SETFONT; otherwise 0 and empty.
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::u16string typeface;
    std::vector<DialogItemTemplate> items;
};

// Decodes an extended template; nothing when the bytes are not one or are cut short.
std::optional<DialogTemplate> ParseDialogTemplate(std::span<const std::uint8_t> bytes);

// Template id of the module.
std::optional<DialogTemplate> LoadDialogTemplate(UINT id);

} // namespace kplat::res
