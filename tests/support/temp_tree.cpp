#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

void MakeFolders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        Fail("cannot create the folder", path.string(), error.value());
}

} // namespace

TempTree::TempTree() {
    std::string pattern = std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Fail("cannot create the temporary folder", pattern, errno);
    m_root = pattern;
}

TempTree::~TempTree() {
    std::error_code error;
    std::filesystem::remove_all(m_root, error);
    if (error)
        ADD_FAILURE() << "cannot remove " << m_root.string() << ": " << error.message();
}

std::string TempTree::Path(const std::string& relative) const {
    return relative.empty() ? m_root.string() : (m_root / relative).string();
}

void TempTree::AddFolder(const std::string& relative) {
    MakeFolders(m_root / relative);
}

void TempTree::AddFile(const std::string& relative) {
    const std::filesystem::path path = m_root / relative;
    MakeFolders(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create the file", path.string(), errno);
    const bool written = ::write(fd, "x", 1) == 1;
    const int writeError = errno;
    if (::close(fd) != 0 || !written)
        Fail("cannot write the file", path.string(), written ? errno : writeError);
}
