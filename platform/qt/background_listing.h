// A folder read on a thread of its own, so that one that never answers (a dead network mount)
// cannot freeze the window: the picker waits a moment, then goes on and looks again later. A
// reader left behind holds nothing but its own copy of the folder and its result.
#pragma once

#include "folder_listing.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kplat::qt {

// How folders are read: ListFolder, unless a test puts a reader of its own in its place (null
// puts ListFolder back). Called on the reading thread.
using FolderReader = std::function<int(const std::string& folder, std::vector<FolderEntry>&)>;
void SetFolderReader(FolderReader reader);

class BackgroundListing {
public:
    // Starts reading folder and putting it in the order shown (on the calling thread when no
    // thread can be started).
    explicit BackgroundListing(const std::string& folder);
    ~BackgroundListing();
    BackgroundListing(const BackgroundListing&) = delete;
    BackgroundListing& operator=(const BackgroundListing&) = delete;

    // Waits at most patience; true once the folder has been read.
    bool WaitFor(std::chrono::milliseconds patience);
    // Once WaitFor has given true: ListFolder's result, sorted by SortForShowing.
    int Error() const;
    std::vector<FolderEntry> TakeEntries();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kplat::qt
