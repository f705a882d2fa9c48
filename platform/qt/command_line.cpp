#include "command_line.h"

#include "resources.h"
#include "utf.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace kplat::qt {

namespace {

// A value of the version block's first string table, empty when there is none.
std::string VersionString(const res::VersionInfo& info, std::u16string_view name) {
    if (info.stringTables.empty())
        return {};
    for (const auto& [key, value] : info.stringTables.front().second)
        if (key == name)
            return EncodeFileName(value);
    return {};
}

// "Kestrow 1.0.0.1" and the copyright line, both from the version block, so that the version
// shown can never differ from the one the program carries.
std::optional<std::string> VersionText() {
    const std::optional<res::VersionInfo> info = res::LoadVersionInfo();
    if (!info)
        return std::nullopt;
    std::string product = VersionString(*info, u"ProductName");
    if (product.empty())
        product = "Kestrow";
    std::string text = product + ' ';
    for (int i = 0; i < 4; ++i)
        text += (i ? "." : "") + std::to_string(info->productVersion[i]);
    text += '\n';
    if (const std::string copyright = VersionString(*info, u"LegalCopyright"); !copyright.empty())
        text += copyright + '\n';
    return text;
}

constexpr std::string_view kHelp =
    "Usage: kestrow\n"
    "Counts the folders and files below a folder you choose, in a window of its own.\n"
    "Kestrow takes no arguments; these two are answered without opening a window:\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

int Print(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv) {
    if (argc <= 1)
        return std::nullopt;
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help")
        return Print(kHelp);
    if (argc == 2 && argument == "--version") {
        if (const std::optional<std::string> text = VersionText())
            return Print(*text);
        std::fputs("kestrow: the program's version block cannot be read\n", stderr);
        return 1;
    }
    // The argument itself is not echoed: it may hold anything, terminal controls included.
    std::fputs("kestrow: Kestrow takes no arguments (kestrow --help says more)\n", stderr);
    return 2;
}

} // namespace kplat::qt
