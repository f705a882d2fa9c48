// For a test's time, a folder's listing is handed out a read at a time, so that a folder of a
// few thousand files is walked in parts as a huge one is.
#pragma once

#include "listing.h"

#include <chrono>

class EveryReadAPart {
public:
    EveryReadAPart() : m_saved(kplat::SetListingPartTime(std::chrono::nanoseconds(0))) {}
    ~EveryReadAPart() { kplat::SetListingPartTime(m_saved); }
    EveryReadAPart(const EveryReadAPart&) = delete;
    EveryReadAPart& operator=(const EveryReadAPart&) = delete;

private:
    std::chrono::nanoseconds m_saved;
};
