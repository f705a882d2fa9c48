// What the kernel offers a walk, found out once: opening a folder by a path below an open one
// without following any symbolic link on the way (openat2 with RESOLVE_NO_SYMLINKS, Linux 5.6 and
// later, and not refused by a seccomp filter). Where it is refused, the read-ahead opens through
// a folder chain of its own instead (see parallel_listing.h).
#pragma once

#include <cstdint>

namespace kplat {

// openat2: opens name below dirfd with flags, resolved as resolve (RESOLVE_*) says; -1 and errno
// as openat.
int OpenAt2(int dirfd, const char* name, int flags, std::uint64_t resolve);

// The resolve flags of an open by path below a walk's starting folder.
std::uint64_t NoLinksResolve();

// The resolve flag that keeps an open within the mount it starts in (EXDEV where it would cross
// into another, bind mounts included).
std::uint64_t WithinMountResolve();

// Whether the file system fd is on keeps its folders a tree within each mount, and gives a
// folder's inode number in its parent's listing as a stat of it does, on one device per mount:
// ext2/3/4, XFS and tmpfs. There a folder opened below its parent without crossing a mount is
// the parent's device and its entry's inode number, and no stat is needed to tell it from its
// ancestors. Elsewhere (btrfs subvolumes, overlays, network and FUSE file systems) only a stat
// tells.
bool IsTreeFileSystem(int fd);

// Whether an open by path with NoLinksResolve() works here.
bool OpenByPathWorks();
// For tests: behave as where openat2 is refused (true), or as the kernel says (false).
void RefuseOpenByPathForTests(bool refuse);

} // namespace kplat
