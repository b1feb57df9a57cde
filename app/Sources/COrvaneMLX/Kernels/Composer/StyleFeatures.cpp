/*
 * Names the style features, gives the neutral style and derives the room's decay time from a
 * style.
 */
#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"

#include <algorithm>

namespace orvane::mlx::composer {

std::string_view featureName(Feature f) {
    // Must keep the order of the enum, whose values index it.
    static constexpr std::array<std::string_view, featureCount> names{
        "piano",   "electric_piano", "pad",       "strings", "guitar",     "organ",
        "bells",   "choir",          "bass",      "drums",   "tempo",      "density",
        "register", "brightness",    "swing",     "brushes", "vinyl",      "rain"};
    return names[index(f)];
}

StyleVector neutralStyle() {
    StyleVector v{};
    for (Feature f : {Feature::tempo, Feature::density, Feature::registerHeight, Feature::brightness}) v[index(f)] = 0.5f;
    return v;
}

float roomDecaySeconds(const StyleVector& style) {
    const auto at = [&](Feature f) { return std::clamp(style[index(f)], 0.0f, 1.0f); };
    const float sustained = std::max(at(Feature::pad), 0.6f * at(Feature::strings));
    // A product, so full drums or full density alone brings the shortest decay. Pad 1, no drums
    // and density 0.5 give 0.5, hence 1.8 s.
    const float spacious = sustained * (1.0f - at(Feature::drums)) * (1.0f - at(Feature::density));
    return 1.3f + 1.0f * spacious;
}

}  // namespace orvane::mlx::composer
