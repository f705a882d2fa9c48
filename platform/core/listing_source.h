// Where a walk takes the listings read ahead of it (see listing_prefetch.h and
// parallel_listing.h).
#pragma once

#include "folder_chain.h"

#include <memory>
#include <string_view>

namespace kplat {

class ListingSource {
public:
    virtual ~ListingSource() = default;

    // Whether reading ahead could start at all.
    virtual bool Running() const = 0;
    // The listing read ahead for the folder path (bytes, as the walker's chain spells it) and
    // the folder's identity, or null when the walker must read it itself.
    virtual std::shared_ptr<const Listing> Take(std::string_view path, DirId& id) = 0;
    // Like Take, for a walker that must not block (a cooperative worker on its dialog's
    // thread): where Take would wait for a read under way, or could block in the file system,
    // it returns null with wouldWait set, and the walker asks Take elsewhere.
    virtual std::shared_ptr<const Listing> TakeWithoutWaiting(std::string_view /*path*/,
                                                              DirId& /*id*/, bool& wouldWait) {
        wouldWait = true;
        return nullptr;
    }
    // The walker has read path itself after Take gave it nothing: its listing (null when it
    // could not be listed) and identity, from which reading ahead may go on below it.
    virtual void Offer(std::string_view /*path*/, const std::shared_ptr<const Listing>& /*listing*/,
                       const DirId& /*id*/) {}
};

} // namespace kplat
