// Any station file either loads into a station that evaluates to finite weights, or fails
// with orvane::Error. Any other outcome (a crash, a sanitizer report, another exception, a
// non-finite weight) is a finding.
#include <cmath>
#include <cstdlib>

#include "FuzzFile.h"
#include "OrvaneBase/Error.h"
#include "Stations/StationSpec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = orvane::fuzz::inputFile(data, size, ".json");
    try {
        const orvane::StationSpec spec = orvane::StationSpec::load(path);
        std::map<std::string, double> vector;
        for (const std::string& dimension : spec.dimensions) vector[dimension] = 0.7;
        for (double minutes : {0.0, 450.0, 1439.0}) {
            const auto blend = spec.evaluateAtMinutes(vector, minutes);
            for (const auto& [anchor, weight] : blend.weights) {
                if (!std::isfinite(weight)) std::abort();
            }
            spec.blendParams(blend.weights);
        }
    } catch (const orvane::Error&) {
    }
    return 0;
}
