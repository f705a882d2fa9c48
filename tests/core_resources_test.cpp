// The module resources as the layer reads them back from the embedded .res: both dialog
// templates control by control, the system-menu string, the icon group, the version block, the
// manifest and the languages; and the decoders on cut-short or hand-made data.

#include "resource.h"
#include "resources.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kplat::res;

// The tests load the resources built into the module and compare them with expected values written
// out here, so a change to a resource needs the matching change in this code. The dialog test
// walks a table of expected templates, while the icon, version, manifest and language tests hold
// their expectations inline. Other tests pass byte buffers straight to the decoders, either built
// by hand or cut from the real data, to fix the byte layout and the refusal of short input. ASSERT
// checks come before the indexing or dereferencing that relies on them, since a failed one leaves
// the test at once.
struct ControlRow {
    int id;
    WORD classAtom;
    std::u16string text;
    // Resource number used in place of a text. In the table the icon control has one, with an
    // empty text; the other rows have 0.
    WORD textOrdinal;
    short x, y, cx, cy;
    // Style without WS_CHILD and WS_VISIBLE. The test checks those two bits separately and masks
    // them out, so a row that names either of them can't match.
    DWORD styleBeyondChildVisible;
};

// Expected content of one dialog template. The controls are compared by index, so their order has
// to be the order stored in the template.
struct TemplateCase {
    UINT id;
    std::u16string caption;
    short cx, cy;
    DWORD style;
    DWORD exStyle;
    std::vector<ControlRow> controls;
};

constexpr DWORD kEditBase = WS_BORDER | WS_TABSTOP;
// WS_VISIBLE is left out because the two dialogs differ in it: the main dialog's row adds it, the
// About row does not.
constexpr DWORD kDialogBase = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<TemplateCase>& templateCases() {
    static const std::vector<TemplateCase> cases = {
        {IDD_MAIN_DIALOG,
         u"Kestrow",
         320,
         283,
         kDialogBase | WS_VISIBLE,
         WS_EX_APPWINDOW,
         {
             {IDC_CURRENT_FOLDER, kClassEdit, u"", 0, 8, 123, 305, 20, kEditBase | ES_MULTILINE},
             {IDC_FILE_LIST, kClassEdit, u"", 0, 8, 150, 305, 126,
              kEditBase | ES_MULTILINE | ES_AUTOVSCROLL},
             {IDC_GO, kClassButton, u"Go", 0, 204, 14, 90, 11, WS_TABSTOP | BS_PUSHBUTTON},
             {IDC_SET_FOLDER, kClassButton, u"Set Starting Folder", 0, 28, 14, 90, 11,
              WS_TABSTOP | BS_PUSHBUTTON},
             {IDC_FOLDER_COUNT, kClassEdit, u"", 0, 28, 99, 90, 12, kEditBase | ES_AUTOHSCROLL},
             {IDC_FILE_COUNT, kClassEdit, u"", 0, 204, 99, 90, 12,
              kEditBase | ES_AUTOHSCROLL | ES_NUMBER},
             {-1, kClassButton, u"Starting Folder", 0, 8, 35, 305, 50, BS_GROUPBOX},
             {IDC_STARTING_FOLDER, kClassEdit, u"", 0, 28, 48, 270, 26, kEditBase | ES_AUTOHSCROLL},
             {-1, kClassButton, u"Setup", 0, 8, 3, 149, 31, BS_GROUPBOX},
             {-1, kClassButton, u"Control", 0, 164, 3, 149, 31, BS_GROUPBOX},
             {-1, kClassButton, u"Total Folder Count", 0, 8, 88, 149, 31, BS_GROUPBOX},
             {-1, kClassButton, u"Total File Count", 0, 164, 88, 149, 31, BS_GROUPBOX},
         }},
        {IDD_ABOUT_DIALOG,
         u"About Kestrow",
         170,
         62,
         kDialogBase,
         0,
         {
             {-1, kClassStatic, u"", IDI_MAIN_ICON, 14, 14, 21, 20, SS_ICON},
             {-1, kClassStatic, u"Kestrow, Version 1.0", 0, 42, 14, 114, 8,
              WS_GROUP | SS_LEFT | SS_NOPREFIX},
             {-1, kClassStatic, u"\u00A9 2026 Kestrow developers", 0, 42, 26, 114, 8,
              WS_GROUP | SS_LEFT},
             {IDOK, kClassButton, u"OK", 0, 113, 41, 50, 14,
              WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
         }},
    };
    return cases;
}

TEST(CoreResources, DialogTemplatesMatchTheirLayouts) {
    for (const TemplateCase& want : templateCases()) {
        SCOPED_TRACE(testing::Message() << "template " << want.id);
        std::optional<DialogTemplate> dlg = LoadDialogTemplate(want.id);
        // Stops here when the template is missing, because the checks below dereference the
        // optional.
        ASSERT_TRUE(dlg.has_value());
        EXPECT_EQ(dlg->caption, want.caption);
        EXPECT_EQ(dlg->x, 0);
        EXPECT_EQ(dlg->y, 0);
        EXPECT_EQ(dlg->cx, want.cx);
        EXPECT_EQ(dlg->cy, want.cy);
        EXPECT_EQ(dlg->style, want.style);
        EXPECT_EQ(dlg->exStyle, want.exStyle);
        EXPECT_EQ(dlg->pointSize, 8);
        EXPECT_EQ(dlg->typeface, u"MS Shell Dlg");
        // A menu can be given by number or by name, so both must be blank to show that the dialog
        // has none.
        EXPECT_EQ(dlg->menuOrdinal, 0);
        EXPECT_TRUE(dlg->menuName.empty());

        // Equal counts are needed before the loop, which uses one index for both lists.
        ASSERT_EQ(dlg->items.size(), want.controls.size());
        for (std::size_t i = 0; i < want.controls.size(); ++i) {
            const ControlRow& row = want.controls[i];
            const DialogItemTemplate& item = dlg->items[i];
            SCOPED_TRACE(testing::Message() << "control #" << i << " id " << row.id);
            EXPECT_EQ(item.ControlId(), row.id);
            EXPECT_EQ(item.classAtom, row.classAtom);
            // The class is given as a predefined atom, so no class name may be present as well.
            EXPECT_TRUE(item.className.empty());
            EXPECT_EQ(item.text, row.text);
            EXPECT_EQ(item.textOrdinal, row.textOrdinal);
            EXPECT_EQ(item.x, row.x);
            EXPECT_EQ(item.y, row.y);
            EXPECT_EQ(item.cx, row.cx);
            EXPECT_EQ(item.cy, row.cy);
            EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
            // For the Go button a stored style of 0x50010000 loses WS_CHILD (0x40000000) and
            // WS_VISIBLE (0x10000000), which leaves WS_TABSTOP, 0x00010000, as in its row.
            EXPECT_EQ(item.style & ~(WS_CHILD | WS_VISIBLE), row.styleBeyondChildVisible)
                << std::hex << item.style;
            EXPECT_EQ(item.exStyle, 0u);
        }
    }
    EXPECT_FALSE(LoadDialogTemplate(101).has_value());
}

TEST(CoreResources, AboutMenuStringLoads) {
    EXPECT_EQ(LoadStringResource(IDS_ABOUT_MENU), std::u16string(u"&About Kestrow..."));

    // The old text makes the load prove that it replaces the content instead of adding to it.
    CString text(u"stale");
    EXPECT_EQ(text.LoadString(IDS_ABOUT_MENU), TRUE);
    EXPECT_TRUE(text == u"&About Kestrow...");
    // 100 shares the string block of 101 but has no text; 5000 has no block at all.
    for (UINT missing : {100u, 5000u, 0x10000u}) {
        // Refilled for each id, so that an empty string afterwards shows that the failed load
        // itself cleared it. The id 0x10000 is one past the 16-bit range and must not be cut down
        // to 0.
        text = u"stale";
        EXPECT_EQ(text.LoadString(missing), FALSE) << missing;
        EXPECT_TRUE(text.IsEmpty()) << missing;
    }
}

TEST(CoreResources, IconGroupHoldsNineImagesWithMaskedBackground) {
    std::vector<IconImage> images = LoadIconGroupImages(IDI_MAIN_ICON);
    ASSERT_EQ(images.size(), 9u);
    // Gathers size and depth pairs. Nine images and nine different expected pairs mean that a
    // repeated pair would leave this set too small.
    std::set<std::pair<int, int>> kinds;
    for (const IconImage& image : images) {
        SCOPED_TRACE(testing::Message() << image.width << "px " << image.bitCount << "bpp");
        kinds.emplace(image.width, image.bitCount);
        ASSERT_EQ(image.height, image.width);
        // The pixel indexes below are worked out from the side n, so the image must be square and
        // hold exactly that many pixels.
        ASSERT_EQ(image.argb.size(), static_cast<std::size_t>(image.width * image.height));
        const int n = image.width;
        EXPECT_EQ(image.argb[0], 0u); // corners are background
        EXPECT_EQ(image.argb[static_cast<std::size_t>(n * n - 1)], 0u);
        // Row n/2, column n/2: for n = 16 that is 128 + 8 = 136. The top byte is alpha, and 0xFF
        // means opaque.
        EXPECT_EQ(image.argb[static_cast<std::size_t>(n * n / 2 + n / 2)] >> 24, 0xFFu);
        std::set<std::uint32_t> colours(image.argb.begin(), image.argb.end());
        EXPECT_GE(colours.size(), 4u); // background, outline, body, tick at least

        // Every depth of one size has the same silhouette.
        const IconImage& deepest = *ChooseIconImage(images, n);
        // Confirms that the choice for this size is the 24-bit image, which then serves as the
        // reference for the other depths.
        ASSERT_EQ(deepest.bitCount, 24);
        // Compares just whether a pixel is fully zero, since colours may differ between depths.
        // The ASSERT ends the test at the first difference instead of reporting up to 2304 pixels
        // for a 48-pixel image.
        for (std::size_t p = 0; p < image.argb.size(); ++p)
            ASSERT_EQ(image.argb[p] == 0, deepest.argb[p] == 0) << "pixel " << p;
    }
    const std::set<std::pair<int, int>> expected = {{48, 4},  {48, 8}, {48, 24}, {32, 4}, {32, 8},
                                                    {32, 24}, {16, 4}, {16, 8},  {16, 24}};
    EXPECT_EQ(kinds, expected);
    // An unknown group gives an empty list.
    EXPECT_TRUE(LoadIconGroupImages(129).empty());
}

TEST(CoreResources, IconImageForASizeIsNeverASmallerOneScaledUp) {
    const std::vector<IconImage> images = LoadIconGroupImages(IDI_MAIN_ICON);
    // Wanted size in pixels -> side of the image chosen (always the deepest, 24 bits).
    const std::pair<int, int> cases[] = {{8, 16},  {16, 16}, {20, 32}, {24, 32}, {32, 32},
                                         {40, 48}, {48, 48}, {64, 48}, {96, 48}, {256, 48}};
    // The smallest side that is not below the wanted size wins, so 20 gives 32 and 40 gives 48.
    // Above 48 nothing is large enough and the largest image is taken, so 64 gives 48.
    for (const auto& [wanted, side] : cases) {
        const IconImage* image = ChooseIconImage(images, wanted);
        ASSERT_NE(image, nullptr) << wanted;
        EXPECT_EQ(image->width, side) << "for " << wanted << " pixels";
        EXPECT_EQ(image->bitCount, 24) << "for " << wanted << " pixels";
    }
    // With no images there is nothing to choose, so callers have to expect a null pointer.
    EXPECT_EQ(ChooseIconImage({}, 32), nullptr);
}

TEST(CoreResources, IconFileImagesAreTheStoredBytesOfEachEntry) {
    // Two entries: 3 bytes at offset 38, 2 bytes at offset 41.
    std::vector<std::uint8_t> file = {0, 0, 1, 0, 2, 0};
    // Appends one 16-byte directory entry: eight bytes of size and format, then byte count and
    // offset, low byte first. All entries must be added before the image bytes, because the
    // offsets count a 6-byte header and two entries: 6 + 2 * 16 = 38.
    auto entry = [&file](std::uint8_t size, std::uint32_t bytes, std::uint32_t offset) {
        file.insert(file.end(), {size, size, 0, 0, 1, 0, 32, 0});
        for (std::uint32_t v : {bytes, offset})
            for (int k = 0; k < 4; ++k)
                file.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    entry(64, 3, 38);
    // A size byte of 0 is how the icon format writes 256. The offset follows from the first entry:
    // 38 + 3 = 41.
    entry(0, 2, 41);
    file.insert(file.end(), {'a', 'b', 'c', 'd', 'e'});
    const auto images = IconFileImages(file);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(std::string(images[0].begin(), images[0].end()), "abc");
    EXPECT_EQ(std::string(images[1].begin(), images[1].end()), "de");
    // An entry that runs past the end, a wrong type, a cut directory: nothing.
    std::vector<std::uint8_t> past = file;
    // Index 30 is the low byte of the second entry's byte count. Nine bytes from offset 41 would
    // end at 50, but the file has 43. The first entry is still good, yet the whole result must be
    // empty.
    past[6 + 16 + 8] = 9;
    EXPECT_TRUE(IconFileImages(past).empty());
    std::vector<std::uint8_t> cursor = file;
    // Byte 2 is the low byte of the type field: 1 for icons, 2 for cursors.
    cursor[2] = 2;
    EXPECT_TRUE(IconFileImages(cursor).empty());
    // Twenty bytes hold the header and just 14 of the first entry's 16 bytes.
    EXPECT_TRUE(IconFileImages(std::span(file).first(20)).empty());
}

TEST(CoreResources, IconHandleIsTheStandardSizeOfThisModule) {
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCE(IDI_MAIN_ICON), RT_GROUP_ICON);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module, AfxGetResourceHandle());
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCE(129), RT_GROUP_ICON), nullptr);
    // The number exists as an icon group but not as a dialog, so the lookup has to match the type
    // as well as the number.
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCE(IDI_MAIN_ICON), RT_DIALOG), nullptr);

    HICON icon = LoadIconW(module, MAKEINTRESOURCE(IDI_MAIN_ICON));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCE(IDI_MAIN_ICON)), icon); // loaded once
    // The "#128" form names a resource by its decimal number and must reach the same cached icon.
    // The literal has to follow IDI_MAIN_ICON if that number changes.
    EXPECT_EQ(LoadIconW(module, u"#128"), icon);
    const IconObject* object = IconFromHandle(icon);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->image.width, 32);
    EXPECT_EQ(object->image.height, 32);
    EXPECT_EQ(object->image.bitCount, 24);
    // The handle stands for the 32-pixel image, but the object keeps the full group for other
    // sizes.
    EXPECT_EQ(object->images.size(), 9u);

    // Larger renderings for window icon lists: PNG images of 64, 128 and 256 pixels.
    std::vector<std::uint32_t> largeSizes;
    for (std::span<const std::uint8_t> png : object->largePngs) {
        // A PNG starts with an 8-byte signature, then the header chunk's length and type, 4 bytes
        // each. The width is therefore at bytes 16 to 19 and the height at 20 to 23, which makes
        // 24 bytes the least to ask for.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png[1], 'P');
        // PNG numbers are stored high byte first: the bytes 0, 0, 1, 0 give 256.
        largeSizes.push_back(std::uint32_t{png[16]} << 24 | std::uint32_t{png[17]} << 16 |
                             std::uint32_t{png[18]} << 8 | png[19]);
    }
    EXPECT_EQ(largeSizes, (std::vector<std::uint32_t>{64, 128, 256}));

    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCE(IDI_MAIN_ICON)), nullptr);
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCE(129)), nullptr);
    // A non-null value that is not an icon handle must be refused, so a plain cast of the handle
    // would not do.
    EXPECT_EQ(IconFromHandle(reinterpret_cast<HICON>(module)), nullptr);
}

TEST(CoreResources, VersionBlock) {
    std::optional<VersionInfo> info = LoadVersionInfo();
    ASSERT_TRUE(info.has_value());
    const WORD version[4] = {1, 0, 0, 1};
    EXPECT_TRUE(std::equal(version, version + 4, info->fileVersion));
    EXPECT_TRUE(std::equal(version, version + 4, info->productVersion));
    EXPECT_EQ(info->flagsMask, 0x3Fu);
    EXPECT_EQ(info->flags, 0u);
    EXPECT_EQ(info->os, 4u);
    EXPECT_EQ(info->type, 1u);

    ASSERT_EQ(info->stringTables.size(), 1u);
    // The key is language and code page in hexadecimal: 0409, then 04e4, which is 1252. It has to
    // agree with the translation pair checked at the end of this test.
    EXPECT_EQ(info->stringTables[0].first, u"040904e4");
    // Looks a key up in the one string table, whose presence was asserted above. An absent key
    // gives a marker text, so the failure message shows that it is missing and not just different.
    auto value = [&](std::u16string_view key) {
        for (const auto& [name, text] : info->stringTables[0].second) {
            if (name == key)
                return text;
        }
        return std::u16string(u"<missing>");
    };
    EXPECT_EQ(value(u"InternalName"), u"Kestrow.exe");
    EXPECT_EQ(value(u"OriginalFilename"), u"Kestrow.exe");
    EXPECT_EQ(value(u"ProductName"), u"Kestrow");
    EXPECT_EQ(value(u"CompanyName"), u"The Kestrow developers");
    EXPECT_EQ(value(u"FileDescription"), u"Kestrow folder counter");
    EXPECT_EQ(value(u"FileVersion"), u"1.0.0.1");

    const std::vector<std::pair<WORD, WORD>> translations = {{0x0409, 1252}};
    EXPECT_EQ(info->translations, translations);
}

TEST(CoreResources, ManifestRequestsInvokerLevelAndSideBySideAssemblies) {
    std::optional<std::string> manifest = LoadManifest();
    ASSERT_TRUE(manifest.has_value());
    // Each part is searched for as plain text, so attribute order and spacing count. Neighbouring
    // literals without a comma between them join into one part.
    for (const char* part : {
             R"(level="asInvoker")",
             R"(uiAccess="false")",
             R"(name="Microsoft.VC90.CRT" version="9.0.21022.8" processorArchitecture="x86" )"
             R"(publicKeyToken="1fc8b3b9a1e18e3b")",
             R"(name="Microsoft.VC90.MFC" version="9.0.21022.8" processorArchitecture="x86" )"
             R"(publicKeyToken="1fc8b3b9a1e18e3b")",
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0" )"
             R"(processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" language="*")",
         })
        EXPECT_NE(manifest->find(part), std::string::npos) << part;
}

TEST(CoreResources, EveryResourceIsPresentInItsLanguage) {
    std::set<std::pair<WORD, WORD>> found; // (type, name) ordinals
    for (const ResourceEntry& entry : AllResources()) {
        // The set below holds numbers, so a resource with a text name or type could not be
        // compared and ends the test.
        ASSERT_TRUE(entry.type.IsOrdinal() && entry.name.IsOrdinal());
        found.emplace(entry.type.ordinal, entry.name.ordinal);
        // Icon images and their group carry a different language from the rest. The check runs on
        // each entry, even where the set folds entries with the same type and number.
        const bool icon = entry.type.Matches(RT_ICON) || entry.type.Matches(RT_GROUP_ICON);
        EXPECT_EQ(entry.language, icon ? 0x0809 : 0x0409)
            << "type " << entry.type.ordinal << " name " << entry.name.ordinal;
    }
    // The first number is the resource type. Strings are stored in blocks of 16, numbered id / 16
    // + 1, so ids 100 and 101 both fall in block 7.
    std::set<std::pair<WORD, WORD>> expected = {{5, IDD_ABOUT_DIALOG},
                                                {5, IDD_MAIN_DIALOG},
                                                {6, IDS_ABOUT_MENU / 16 + 1},
                                                {6, IDC_CURRENT_FOLDER / 16 + 1},
                                                {14, IDI_MAIN_ICON},
                                                {16, 1},
                                                {24, 1}};
    // Type 3 holds the single images, numbered 1 to 9, one for each image of the icon group.
    for (WORD i = 1; i <= 9; ++i)
        expected.emplace(3, i);
    // Equality works both ways: a missing resource fails, and so does an extra one.
    EXPECT_EQ(found, expected);
}

TEST(CoreResources, DecodersRejectCutShortData) {
    // Every prefix of the real data: no read beyond it, and no half-decoded result.
    auto dialog = FindResourceEntry(RT_DIALOG, MAKEINTRESOURCE(IDD_MAIN_DIALOG))->data;
    // The loop stops one byte short of the full size, so it covers the empty input and each
    // shorter cut, but not the complete template.
    for (std::size_t n = 0; n < dialog.size(); ++n)
        EXPECT_FALSE(ParseDialogTemplate(dialog.first(n)).has_value()) << n;
    auto version = FindResourceEntry(RT_VERSION, MAKEINTRESOURCE(1))->data;
    for (std::size_t n = 0; n < version.size(); ++n)
        EXPECT_FALSE(ParseVersionInfo(version.first(n)).has_value()) << n;
    auto icon = FindResourceEntry(RT_ICON, MAKEINTRESOURCE(1))->data;
    for (std::size_t n = 0; n < icon.size(); ++n)
        EXPECT_FALSE(DecodeIconImage(icon.first(n)).has_value()) << n;
    const std::span<const std::uint8_t> module = ModuleResourceBytes();
    // A cut resource file can still hold whole entries at its front, so the test asks for no more
    // entries than the full data gives, not for a refusal.
    const std::size_t all = ParseResFile(module).size();
    // Steps of 7 move the cut through each position within a 4-byte word: 0, 7, 14 and 21 leave
    // remainders 0, 3, 2 and 1.
    for (std::size_t n = 0; n < module.size(); n += 7)
        EXPECT_LE(ParseResFile(module.first(n)).size(), all);
}

TEST(CoreResources, DecodesPaletteRowsAndMaskInStoredOrder) {
    // 2 x 2 at 4 bits: rows stored bottom-up, high nibble first, mask bit 1 = transparent.
    std::vector<std::uint8_t> dib;
    // Writes a number low byte first in the given width. Rows also go through it with width 4,
    // which supplies their padding: 0x12 becomes 12 00 00 00.
    auto put = [&dib](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            dib.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(40, 4); // header size
    put(2, 4);  // width
    put(4, 4);  // height of colours and mask
    put(1, 2);  // planes
    put(4, 2);  // bits per pixel
    for (int field = 0; field < 4; ++field)
        put(0, 4);    // uncompressed, image size, resolution
    // With three colours declared, just three palette entries follow instead of the 16 that four
    // bits could address, so the pixel rows begin right after them.
    put(3, 4);        // colours used
    put(0, 4);        // colours important
    put(0x000000, 4); // palette (BGRX): black,
    put(0xFF0000, 4); // red
    put(0x00FF00, 4); // green
    put(0x12, 4);     // bottom row: red, green
    put(0x21, 4);     // top row: green, red
    put(0x00, 4);     // mask, bottom row: both opaque
    put(0x80, 4);     // mask, top row: left transparent
    std::optional<IconImage> image = DecodeIconImage(dib);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->bitCount, 4);
    // The result runs from the top row down. The top row is green, red, but the mask hides the
    // green, which becomes 0 in full, alpha included. The bottom row is red, green, both opaque.
    const std::vector<std::uint32_t> expected = {0x00000000, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00};
    EXPECT_EQ(image->argb, expected);

    // Depths the icon group does not hold are refused: 3 does not exist, 1 and 32 are not kept.
    for (const std::uint8_t depth : {1, 3, 32}) {
        // Offset 14 is the low byte of the bits-per-pixel field, after three 4-byte fields and the
        // 2-byte planes. The rest of the buffer stays as it was when it decoded correctly above.
        dib[14] = depth;
        EXPECT_FALSE(DecodeIconImage(dib).has_value()) << int{depth} << " bits per pixel";
    }
}

} // namespace
