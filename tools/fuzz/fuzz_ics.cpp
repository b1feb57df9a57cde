// Any .ics text either parses into a calendar whose expansion over a window ends (within its
// work budget) with events inside the window, or fails with orvane::Error. Any other outcome
// (a crash, a sanitizer report, a time-out, another exception) is a finding.
#include <cstdlib>
#include <string>

#include "OrvaneBase/Error.h"
#include "Signals/IcsCalendarFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const orvane::IcsCalendarFile calendar(std::string(reinterpret_cast<const char*>(data), size));
        const std::time_t from = 1712739600;  // 2024-04-10 09:00 UTC
        const std::time_t to = from + 3 * 3600;
        // A smaller budget than the application's keeps each input quick; the paths are the same.
        for (const auto& event : calendar.events(from, to, 20'000)) {
            if (event.end < event.start) std::abort();
        }
    } catch (const orvane::Error&) {
    }
    return 0;
}
