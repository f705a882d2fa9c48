/*
 * Reads and sorts a folder on a detached thread, which hands its result over through a State it
 * owns jointly with the BackgroundListing. The caller repeats WaitFor until it gives true, then
 * collects the result.
 */
#include "background_listing.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kplat::qt {

namespace {

FolderReader& Reader() {
    static FolderReader reader;
    return reader;
}

} // namespace

void SetFolderReader(FolderReader reader) {
    Reader() = std::move(reader);
}

struct BackgroundListing::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    std::vector<FolderEntry> entries;
};

BackgroundListing::BackgroundListing(const std::string& folder)
    : m_state(std::make_shared<State>()) {
    // Chosen on the calling thread, so a later SetFolderReader leaves this listing alone.
    FolderReader reader = Reader() ? Reader() : FolderReader(ListFolder);
    auto read = [state = m_state, folder, reader = std::move(reader)] {
        std::vector<FolderEntry> entries;
        const int error = reader(folder, entries);
        SortForShowing(entries);
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->entries = std::move(entries);
            state->error = error;
            state->finished = true;
        }
        state->done.notify_all();
    };
    try {
        // The thread gets a copy of read, which leaves the original intact for the catch.
        std::thread(read).detach();
    } catch (const std::system_error&) {
        read(); // no thread to be had: read here, as a plain dialog would
    }
}

BackgroundListing::~BackgroundListing() = default;

bool BackgroundListing::WaitFor(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // Testing finished covers a read that ended before the wait began; after a timeout a later
    // call can still give true.
    return m_state->done.wait_for(lock, patience, [this] { return m_state->finished; });
}

// Gives the initial 0 while the read is still running.
int BackgroundListing::Error() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->error;
}

std::vector<FolderEntry> BackgroundListing::TakeEntries() {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    // Moves the entries out, so take them once.
    return std::move(m_state->entries);
}

} // namespace kplat::qt
