/*
 * Turns a free-text prompt into a style vector by matching it against an ordered table of phrases.
 * The text is first reduced to lower-case words between single spaces; then each table row takes
 * its phrase out of the text, so that later rows cannot read the same words again. Effects on
 * instruments and textures keep the largest value, while effects on scales are collected and
 * averaged at the end. Scales that the prompt leaves open fall back to the neutral style, and a
 * request for no drums is applied last.
 */
#include "PromptRules.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <vector>

namespace orvane::tools {

using mlx::composer::Feature;
using mlx::composer::StyleVector;

namespace {

// One feature and the value a phrase gives it, from 0 to 1 throughout the table. Whether the value
// competes as a maximum or joins an average is decided by `isScale`, not here.
struct Effect {
    Feature feature;
    float value;
};

// One phrase and what it says. Longer phrases come first so that "electric piano" is read
// before "piano" and "very slow" before "slow"; a matched phrase is blanked out.
struct Rule {
    // Has to be written the way `normalise` leaves text: lower case, single spaces, no punctuation
    // except '-'. Any other spelling would never match. The view does not own its text, which here
    // comes from string literals.
    std::string_view phrase;
    std::vector<Effect> effects;
};

// Built once, on the first call, and shared from then on. Row order is part of the meaning: a new
// phrase of several words belongs above the rows for its single words. If "soft" stood above "soft
// rain", it would blank its word, and the rain would be read at 1.0 instead of 0.7.
const std::vector<Rule>& rules() {
    using F = Feature;
    static const std::vector<Rule> table{
        // Instrumentation.
        {"electric piano", {{F::electricPiano, 1.0f}}},
        {"rhodes", {{F::electricPiano, 1.0f}}},
        {"solo piano", {{F::piano, 1.0f}, {F::density, 0.3f}}},
        {"dusty piano", {{F::piano, 1.0f}, {F::brightness, 0.3f}}},
        {"piano", {{F::piano, 0.85f}}},
        {"organ pad", {{F::organ, 0.6f}, {F::pad, 0.8f}}},
        {"pad drone", {{F::pad, 1.0f}, {F::density, 0.15f}}},
        {"drone", {{F::pad, 1.0f}}},
        {"pad", {{F::pad, 0.9f}}},
        {"high strings", {{F::strings, 1.0f}, {F::registerHeight, 0.8f}}},
        {"strings", {{F::strings, 0.9f}}},
        {"fingerpicked", {{F::guitar, 1.0f}, {F::density, 0.35f}}},
        {"strummed", {{F::guitar, 1.0f}, {F::density, 0.6f}}},
        {"guitar chords", {{F::guitar, 1.0f}}},
        {"guitar", {{F::guitar, 0.9f}}},
        {"organ", {{F::organ, 0.85f}}},
        {"vibraphone", {{F::bells, 0.9f}}},
        {"vibes", {{F::bells, 0.9f}}},
        {"bells", {{F::bells, 0.9f}}},
        {"choir", {{F::choir, 0.9f}}},
        {"walking bass", {{F::bass, 1.0f}, {F::swing, 0.75f}}},
        {"upright bass", {{F::bass, 1.0f}, {F::swing, 0.5f}}},
        {"soft bass", {{F::bass, 0.6f}}},
        {"gentle bass", {{F::bass, 0.6f}}},
        {"bass", {{F::bass, 0.85f}}},
        // Drums: the negation first, then the manner of playing.
        {"brushed drums", {{F::drums, 0.7f}, {F::brushes, 1.0f}}},
        {"swing drums", {{F::drums, 0.8f}, {F::swing, 0.75f}, {F::brushes, 0.5f}}},
        {"punchy drums", {{F::drums, 1.0f}, {F::brushes, 0.0f}}},
        {"light drums", {{F::drums, 0.5f}}},
        {"gentle drums", {{F::drums, 0.55f}}},
        {"drums", {{F::drums, 0.8f}}},
        {"beat", {{F::drums, 0.7f}}},
        {"hip hop", {{F::swing, 0.35f}, {F::brushes, 0.0f}}},
        // Genre and texture.
        {"lo-fi", {{F::vinyl, 0.35f}, {F::swing, 0.3f}, {F::brightness, 0.35f}}},
        {"jazz", {{F::swing, 0.55f}}},
        {"swing", {{F::swing, 0.75f}}},
        {"modal", {{F::swing, 0.3f}}},
        {"baroque", {{F::swing, 0.0f}, {F::density, 0.75f}}},
        {"nocturne", {{F::tempo, 0.2f}}},
        {"chamber", {{F::density, 0.45f}}},
        {"trio", {{F::density, 0.45f}}},
        {"groove", {{F::tempo, 0.6f}, {F::swing, 0.3f}}},
        {"vinyl crackle", {{F::vinyl, 1.0f}}},
        {"vinyl", {{F::vinyl, 1.0f}}},
        {"crackle", {{F::vinyl, 1.0f}}},
        {"soft rain", {{F::rain, 0.7f}}},
        {"rain", {{F::rain, 1.0f}}},
        // Tempo.
        {"very slow", {{F::tempo, 0.08f}}},
        {"medium fast", {{F::tempo, 0.68f}}},
        {"medium tempo", {{F::tempo, 0.55f}}},
        {"slow", {{F::tempo, 0.22f}}},
        {"relaxed", {{F::tempo, 0.38f}}},
        {"steady", {{F::tempo, 0.45f}}},
        {"calm", {{F::tempo, 0.3f}}},
        {"gentle", {{F::tempo, 0.35f}}},
        {"pulsing", {{F::tempo, 0.6f}, {F::density, 0.6f}}},
        {"upbeat", {{F::tempo, 0.8f}}},
        {"lively", {{F::tempo, 0.8f}, {F::density, 0.7f}}},
        {"fast", {{F::tempo, 0.85f}}},
        // Brightness and register.
        {"dark", {{F::brightness, 0.15f}, {F::registerHeight, 0.4f}}},
        {"deep", {{F::brightness, 0.25f}, {F::registerHeight, 0.3f}}},
        {"warm", {{F::brightness, 0.35f}}},
        {"mellow", {{F::brightness, 0.35f}}},
        {"cozy", {{F::brightness, 0.35f}}},
        {"soft", {{F::brightness, 0.4f}}},
        {"romantic", {{F::brightness, 0.45f}}},
        {"cool", {{F::brightness, 0.55f}}},
        {"bright", {{F::brightness, 0.8f}}},
        {"airy", {{F::brightness, 0.78f}, {F::registerHeight, 0.65f}}},
        {"shimmering", {{F::brightness, 0.85f}, {F::registerHeight, 0.75f}}},
        // Density.
        {"sparse", {{F::density, 0.18f}}},
        {"minimal", {{F::density, 0.22f}}},
        {"quiet", {{F::density, 0.25f}}},
        {"rich", {{F::density, 0.65f}}},
        {"dense", {{F::density, 0.85f}}},
    };
    return table;
}

// Tells features that have a middle, such as tempo, from those that are simply absent at 0, such
// as an instrument. A feature not listed here is treated as the second kind: the strongest mention
// wins, and without a mention it stays at 0.
bool isScale(Feature f) {
    switch (f) {
    case Feature::tempo:
    case Feature::density:
    case Feature::registerHeight:
    case Feature::brightness:
    case Feature::swing:
    case Feature::brushes:
        return true;
    default:
        return false;
    }
}

// Lower case, every character that is not a letter, digit or '-' a space, padded with
// spaces so that phrases match whole words only.
std::string normalise(const std::string& prompt) {
    std::string text = " ";
    for (char c : prompt) {
        // The character functions need a value in the range of unsigned char; a plain char may be
        // negative for bytes beyond ASCII.
        unsigned char u = static_cast<unsigned char>(c);
        text += (std::isalnum(u) || c == '-') ? static_cast<char>(std::tolower(u)) : ' ';
    }
    text += ' ';
    std::string collapsed;
    for (char c : text) {
        // Punctuation has become spaces by now, so collapsing them lets a phrase match across it:
        // "Hip, Hop!" ends up as " hip hop ".
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return collapsed;
}

// Blanks out every whole-word occurrence of `phrase`; returns how many there were.
int take(std::string& text, std::string_view phrase) {
    // The phrase with a space on each side, so that "pad" is not found inside "padded".
    std::string needle(phrase.size() + 2, ' ');
    needle.replace(1, phrase.size(), phrase);
    int count = 0;
    // Searching on from `at + 1` lets two matches share the space between them: in " pad pad " the
    // needle is found at 0 and again at 4.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        // Only the letters are overwritten and the outer spaces stay, so neighbouring words can
        // still match and the length does not change. `normalise` never produces an underscore, so
        // blanked text cannot match a phrase, and the words around it do not join into a new one.
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                  text.begin() + static_cast<std::ptrdiff_t>(at + needle.size()) - 1, '_');
        ++count;
    }
    return count;
}

}  // namespace

// Runs the table over the normalised prompt, then settles the scales. "Slow electric piano" sets
// the electric piano to 1.0 and tempo to 0.22; the plain piano stays at 0 because its word is
// already blanked.
StyleVector featuresForPrompt(const std::string& prompt) {
    std::string text = normalise(prompt);
    // Has to come before the table, where the row for "drums" would otherwise take the word and
    // leave a lone "no".
    bool noDrums = take(text, "no drums") > 0;
    take(text, "no vocals");

    StyleVector features{};
    std::map<Feature, std::vector<float>> scaleVotes;
    for (const Rule& rule : rules()) {
        // Only presence matters: a word repeated in the prompt still gives one vote.
        if (take(text, rule.phrase) == 0) continue;
        for (const Effect& e : rule.effects) {
            if (isScale(e.feature)) {
                // Votes are kept until the whole table has run, since an average needs them all:
                // "slow" and "gentle" give (0.22 + 0.35) / 2 = 0.285 for tempo.
                scaleVotes[e.feature].push_back(e.value);
            } else {
                float& slot = features[mlx::composer::index(e.feature)];
                // Keeps the larger value, so the order of rows does not matter here: "lo-fi" with
                // "vinyl" gives 1.0, not 0.35.
                slot = std::max(slot, e.value);
            }
        }
    }
    StyleVector neutral = mlx::composer::neutralStyle();
    for (std::size_t i = 0; i < features.size(); ++i) {
        // Relies on the enumerators being numbered in the order of the vector's slots.
        Feature f = static_cast<Feature>(i);
        if (!isScale(f)) continue;
        auto votes = scaleVotes.find(f);
        if (votes == scaleVotes.end()) {
            features[i] = neutral[i];
            continue;
        }
        float sum = 0;
        for (float v : votes->second) sum += v;
        features[i] = sum / static_cast<float>(votes->second.size());
    }
    // Comes after the table because other phrases raise the drums as well: "no drums, steady beat"
    // would otherwise leave them at 0.7. Swing and brushes keep their votes.
    if (noDrums) features[mlx::composer::index(Feature::drums)] = 0.0f;
    return features;
}

}  // namespace orvane::tools
