/*
 * Gives the style features their printed names and a neutral starting vector.
 */
#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"

namespace orvane::mlx::composer {

std::string_view featureName(Feature f) {
    // Listed in the enum's order, since index(f) picks the entry.
    static constexpr std::array<std::string_view, featureCount> names{
        "piano",   "electric_piano", "pad",       "strings", "guitar",     "organ",
        "bells",   "choir",          "bass",      "drums",   "tempo",      "density",
        "register", "brightness",    "swing",     "brushes", "vinyl",      "rain"};
    return names[index(f)];
}

StyleVector neutralStyle() {
    StyleVector v{};
    // Features left out here keep 0, which means absent or off.
    for (Feature f : {Feature::tempo, Feature::density, Feature::registerHeight, Feature::brightness}) v[index(f)] = 0.5f;
    return v;
}

}  // namespace orvane::mlx::composer
