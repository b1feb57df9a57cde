// Any apps.json text either gives classification rules or fails with orvane::Error; the
// rules then classify any identifier without failing. Any other outcome is a finding.
#include <string>

#include "OrvaneBase/Error.h"
#include "Signals/AppBuckets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const orvane::AppBuckets buckets = orvane::AppBuckets::fromJsonText(text);
        for (const char* id : {"org.gnome.Terminal", "firefox", "", "code"}) buckets.bucket(std::string(id));
        buckets.bucket(text.substr(0, 64));
        buckets.bucket(std::nullopt);
    } catch (const orvane::Error&) {
    }
    return 0;
}
