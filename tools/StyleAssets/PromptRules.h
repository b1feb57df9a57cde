#pragma once

#include <string>

#include "COrvaneMLX/Kernels/Composer/StyleFeatures.h"

namespace orvane::tools {

// Reads an anchor's prompt into style features with plain keyword rules: instrument words
// raise their family to the word's value (the strongest mention wins), scale words
// (tempo, density, register, brightness, swing) average their values, and "no drums"
// silences the drums whatever else the prompt says.
mlx::composer::StyleVector featuresForPrompt(const std::string& prompt);

}  // namespace orvane::tools
