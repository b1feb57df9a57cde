/*
 * Reads a free-text prompt by consuming it: the normalised text is one working string that passes
 * through the phrase rules in table order, and each match is overwritten so that no later rule
 * sees it. What survives at the end becomes the unknown words, while the matched rules' effects
 * become a feature vector. That vector is then projected to an embedding and perturbed by a
 * generator seeded from text, which makes the variants repeatable. Rule order, hash and order of
 * random draws all shape the output, so changing one of them changes the resulting styles or
 * embeddings.
 */
#include "Engine/PromptEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string_view>

#include "COrvaneMLX/Kernels/Composer/SeededRandom.h"
#include "Stations/StationSpec.h"

namespace orvane {

using mlx::composer::Feature;
using mlx::composer::SeededRandom;
using mlx::composer::StyleProjection;

namespace {

constexpr double variantNoise = 0.12;   // length of the perturbation off the style basis
// Multiplies a random draw, so it sets a scale and not a limit; variant() clamps the strayed value
// to 0 to 1.
constexpr double featureJitter = 0.04;  // how far a variant's scales stray from the prompt

struct Effect {
    Feature feature;
    float value;
};

// One phrase and what it says. Longer phrases come first so that "electric piano" is read
// before "piano" and "very slow" before "slow"; a matched phrase is blanked out.
struct Rule {
    std::string_view phrase;
    std::vector<Effect> effects;
};

// Order decides the reading: "organ pad" gives organ 0.6 and pad 0.8, but if "organ" and "pad"
// stood above it they would consume the words and give 0.85 and 0.9. A new phrase must go above
// every shorter phrase it contains, and must be written as normalise() leaves text: lower case,
// single spaces, no punctuation but '-'.
const std::vector<Rule>& rules() {
    using F = mlx::composer::Feature;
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

// Scales are averaged over their mentions and fall back to the neutral style; other features start
// at 0 and keep their largest value. Brushes have to be a scale for the 0.0 of "punchy drums" to
// count, since a maximum would ignore it.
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
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes outside ASCII.
        unsigned char u = static_cast<unsigned char>(c);
        text += (std::isalnum(u) || c == '-') ? static_cast<char>(std::tolower(u)) : ' ';
    }
    text += ' ';
    std::string collapsed;
    for (char c : text) {
        // Collapsing runs of spaces lets a phrase match across punctuation: "Electric, Piano"
        // becomes " electric piano ".
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return collapsed;
}

// Blanks out every whole-word occurrence of `phrase`; returns how many there were.
int take(std::string& text, std::string_view phrase) {
    // The needle is the phrase with a space on each side, but only the phrase itself is
    // overwritten. The spaces stay, so neighbours can share one: in " rain rain " the second match
    // starts at the space that ended the first. Inner spaces are filled too, leaving one unbroken
    // run of underscores, and the text keeps its length, so positions stay valid during the
    // search.
    std::string needle(phrase.size() + 2, ' ');
    needle.replace(1, phrase.size(), phrase);
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                  text.begin() + static_cast<std::ptrdiff_t>(at + needle.size()) - 1, '_');
        ++count;
    }
    return count;
}


// Words that join phrases and carry no style of their own: never reported as unknown.
bool isConnectingWord(std::string_view word) {
    // "no" is not in this list, so a negation that read() did not consume ends up in unknownWords,
    // where the station check looks for it.
    static const std::set<std::string_view> words{
        "a",    "an",    "and",   "at",    "by",   "for",  "from", "in",     "into", "of",
        "on",   "or",    "over",  "the",   "to",   "with", "while", "under", "its",  "some",
        "tempo", "style", "music", "sound", "sounds", "feel", "instrumental", "vocals", "very"};
    return words.count(word) > 0;
}

// The words left in `text` once every understood phrase is blanked out.
std::vector<std::string> remainingWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // Underscores can only come from take(), because normalise() turns those of the prompt
        // into spaces.
        if (word.find_first_not_of('_') == std::string::npos) continue;
        std::string bare = word;
        // A word made only of dashes, as in "piano - strings", is punctuation and is dropped; the
        // dashes inside a real word are kept in the report.
        std::erase(bare, '-');
        if (bare.empty() || isConnectingWord(word)) continue;
        words.push_back(word);
    }
    return words;
}

std::uint64_t hashText(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a: stable across runs and machines
    // Reading the bytes as unsigned char gives the same hash whether the platform's char is signed
    // or not, and the unsigned 64-bit multiplication wraps by definition.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

}  // namespace

PromptEncoder::Reading PromptEncoder::read(const std::string& prompt) {
    Reading reading;
    std::string text = normalise(prompt);
    // Both negations are taken before the table runs; otherwise the "drums" in "no drums" would be
    // read as a request for drums at 0.8. The result for vocals is not needed, but consuming the
    // phrase keeps its words out of unknownWords.
    const bool noDrums = take(text, "no drums") > 0;
    take(text, "no vocals");

    Features& features = reading.features;
    features = Features{};
    std::map<Feature, std::vector<float>> scaleVotes;
    for (const Rule& rule : rules()) {
        // A phrase counts once however often it occurs, so "slow slow" casts one tempo vote, not
        // two.
        if (take(text, rule.phrase) == 0) continue;
        for (const Effect& e : rule.effects) {
            reading.phrasesByFeature[std::string(mlx::composer::featureName(e.feature))].emplace_back(rule.phrase);
            if (isScale(e.feature)) {
                scaleVotes[e.feature].push_back(e.value);
            } else {
                float& slot = features[mlx::composer::index(e.feature)];
                slot = std::max(slot, e.value);
            }
        }
    }
    // Scales are settled only after all rules have voted. "Very slow, relaxed" collects the tempo
    // votes 0.08 and 0.38 and ends at 0.23; a scale without votes takes its neutral value, not 0.
    const Features neutral = mlx::composer::neutralStyle();
    for (std::size_t i = 0; i < features.size(); ++i) {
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
    // Runs last so that it overrides any drum phrase elsewhere in the prompt, as in "no drums,
    // brushed drums". The entry it records also makes a prompt of just "no drums" count as
    // understood.
    if (noDrums) {
        features[mlx::composer::index(Feature::drums)] = 0.0f;
        reading.phrasesByFeature["drums"] = {"no drums"};
    }
    reading.unknownWords = remainingWords(text);
    return reading;
}

std::string PromptEncoder::stationPrompt(const StationSpec& spec, const std::string& anchorID) {
    auto anchor = spec.anchors.find(anchorID);
    if (anchor == spec.anchors.end()) return {};
    // The comma is only for the reader: normalise() turns it into a space, so the suffix's words
    // vote on equal terms with the anchor's own.
    return anchor->second.prompt + (spec.styleSuffix.empty() ? "" : ", " + spec.styleSuffix);
}

std::string PromptEncoder::seedKey(const std::string& stationID, const std::string& anchorID) {
    return stationID + "/" + anchorID;
}

Embedding PromptEncoder::variant(const Features& features, const std::string& seedKey, int index) const {
    // Adding the index to the hash gives each variant of an anchor its own seed.
    SeededRandom random(hashText(seedKey) + static_cast<std::uint64_t>(index));
    Features strayed = features;
    // Variant 0 keeps the prompt's exact features. The others use four draws here before the noise
    // is drawn, so changing this list of features also shifts all their later noise.
    if (index > 0) {
        for (Feature f : {Feature::tempo, Feature::density, Feature::registerHeight, Feature::brightness}) {
            float& v = strayed[mlx::composer::index(f)];
            v = static_cast<float>(std::clamp(v + featureJitter * random.gaussian(), 0.0, 1.0));
        }
    }
    std::vector<double> e = projection_.embed(StyleProjection::coordinates(strayed));
    double norm = 0;
    for (double x : e) norm += x * x;
    norm = std::sqrt(norm);
    std::vector<double> noise(e.size());
    double noiseNorm = 0;
    for (double& x : noise) {
        x = random.gaussian();
        noiseNorm += x * x;
    }
    noiseNorm = std::sqrt(noiseNorm);
    double total = 0;
    for (std::size_t k = 0; k < e.size(); ++k) {
        // Both parts are scaled to known lengths first, 1 for the basis and 0.12 for the noise, so
        // the perturbation can turn the direction by at most about 7 degrees, whatever the size of
        // the projection's output.
        e[k] = e[k] / norm + variantNoise * noise[k] / noiseNorm;
        total += e[k] * e[k];
    }
    total = std::sqrt(total);
    Embedding out(e.size());
    // Adding noise changes the length, hence the second normalisation back to 1.
    for (std::size_t k = 0; k < e.size(); ++k) out[k] = static_cast<float>(e[k] / total);
    return out;
}

std::vector<Embedding> PromptEncoder::encode(const std::string& prompt, const std::string& seedKey) const {
    const Features f = features(prompt);
    std::vector<Embedding> variants;
    // The prompt is read once and all variants start from the same features; they differ only
    // through the index.
    for (int v = 0; v < variantsPerAnchor; ++v) variants.push_back(variant(f, seedKey, v));
    return variants;
}

}  // namespace orvane
