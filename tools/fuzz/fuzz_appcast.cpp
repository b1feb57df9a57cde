// Any byte string given to the update-feed parser either yields a list of items or fails with
// orvane::Error (not XML, not an RSS channel); the newest-item choice never reads out of bounds.
#include <cstdint>
#include <string_view>

#include "Orvane/Shell/Error.h"
#include "Orvane/Updates/AppcastFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        orvane::AppcastFeed feed = orvane::AppcastFeed::parse({reinterpret_cast<const char*>(data), size});
        std::size_t sum = 0;
        for (const orvane::AppcastItem& item : feed.items()) sum += item.enclosureURL.size() + item.edSignature.size();
        if (const orvane::AppcastItem* newest = feed.newestAbove(29)) sum += newest->description.size();
        volatile std::size_t sink = sum;
        (void)sink;
    } catch (const orvane::Error&) {
    }
    return 0;
}
