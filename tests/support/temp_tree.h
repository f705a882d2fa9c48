// A temporary folder that tests fill with files and folders, removed with everything in it at
// the end, however deep, without following links or crossing into other mounts; what cannot be
// removed fails the test with the root's path. Every step is checked: a step that fails throws,
// naming the path and the reason, so a test never walks a tree other than the one it meant to
// build.
#pragma once

#include <filesystem>
#include <string>

class TempTree {
public:
    // A fresh folder in the system's temporary folder ($TMPDIR, else /tmp).
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The root, or a path relative to it, as the bytes the file system takes.
    std::string Path(const std::string& relative = {}) const;
    // Creates a file of one byte, with the folders on its way, at a path relative to the root.
    void AddFile(const std::string& relative);
    // Creates a folder, with the folders on its way.
    void AddFolder(const std::string& relative);

private:
    std::filesystem::path m_root;
};
