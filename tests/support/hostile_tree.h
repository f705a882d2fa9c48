// File-system fixtures for tests that walk folders: a tree full of names and entries that trip
// up naive walkers, deep chains, and find(1)'s counts to compare with. The trees are built in a
// TempTree (temp_tree.h), which removes them.
#pragma once

#include <functional>
#include <string>

// Depth of the directory chain "deep" that BuildHostileTree creates.
constexpr int kHostileChainDepth = 3000;

// Fills root (an existing folder) with: names that are not valid UTF-8, names holding a
// backslash, "\*.*", a newline, '%', '*', 255-byte names, symbolic links to the parent, to a
// folder, to a file and dangling, a FIFO, an empty folder and a chain kHostileChainDepth
// folders deep with a file at the bottom (its paths are far longer than PATH_MAX).
void BuildHostileTree(const std::string& root);

// Creates a chain of depth folders named name below parent, a file "bottom" in the deepest.
// With comb, every level also holds an empty folder "s<level % 16>" and a file "f".
void BuildChain(const std::string& parent, const std::string& name, int depth, bool comb);

// Counts below root as find(1) sees them: folders (-type d) and everything else, links never
// followed, root itself not counted.
struct FindCounts {
    long dirs;
    long others;
};
FindCounts CountWithFind(const std::string& root);

// Opens path (bytes, any length) one component at a time; with noFollow no component may be a
// symbolic link. Returns an O_PATH descriptor or -1.
int OpenComponentWise(const std::string& path, bool noFollow);

// How many entries a folder lists, "." and ".." included: descriptors (/proc/self/fd) and
// threads (/proc/self/task) of this process, for tests that check nothing is left behind.
int EntriesIn(const char* folder);
// This process's entries in /proc/self/task once they number expected, or after a second the
// number then. A joined thread is still listed until the kernel has reaped it, a moment after
// the join returns.
int TasksOnceSettledAt(int expected);

// Runs body in a forked child, on a thread with a large stack, with the open-file limit lowered
// to fdLimit (0 keeps it). Returns body's result, or a description of how the child failed;
// a child still running after timeoutSeconds is killed. prepare, when given, runs first in the
// child while it has one thread (as unshare needs); a result other than "" is returned instead
// of running body.
std::string RunInChild(const std::function<std::string()>& body, unsigned long fdLimit,
                       int timeoutSeconds = 120,
                       const std::function<std::string()>& prepare = nullptr);
