/*
 * Builds two assets from the stations' anchors: a JSON document with the embedding variants of
 * each anchor, and a residual codebook in half precision. Anchors are read from the station files
 * with their prompts and features, and both assets are then derived from that one list. The first
 * codebook level is laid out directly from anchors and their blends; the later ones are trained by
 * k-means on what the levels before them leave over. That work happens in the small style basis,
 * and codes are expanded to the full embedding size only when written. Random draws start from
 * constant seeds.
 */
#include "StyleAssetGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <Eigen/Core>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "COrvaneMLX/Kernels/Composer/SeededRandom.h"
#include "Engine/PromptEncoder.h"
#include "Stations/StationSpec.h"

namespace orvane::tools {

using mlx::composer::SeededRandom;
using mlx::composer::StyleProjection;

namespace {

// These sizes fix the extent of the codebook: 6 levels of 1024 codes make 6144 vectors.
constexpr std::size_t codes = 1024;
constexpr std::size_t levels = 6;
constexpr std::size_t basis = StyleProjection::basisSize;
constexpr std::size_t trainingCount = 8192;
constexpr int kmeansPasses = 4;

using Coordinates = StyleProjection::Coordinates;

// Scales to unit length. A vector of almost no length is returned as it came, since dividing by it
// would blow up rounding noise or give NaN.
Coordinates normalised(Coordinates c) {
    double n = 0;
    for (double x : c) n += x * x;
    n = std::sqrt(n);
    if (n > 1e-12) {
        for (double& x : c) x /= n;
    }
    return c;
}

// The square root is left out because the result is only compared with other distances.
double distance2(const Coordinates& a, const Coordinates& b) {
    double d = 0;
    for (std::size_t i = 0; i < basis; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

// Plain linear search; `book` must not be empty. On a tie the lower index wins, which also decides
// between identical codes.
std::size_t nearest(const std::vector<Coordinates>& book, const Coordinates& x) {
    std::size_t best = 0;
    double bestD = distance2(book[0], x);
    for (std::size_t c = 1; c < book.size(); ++c) {
        double d = distance2(book[c], x);
        if (d < bestD) {
            bestD = d;
            best = c;
        }
    }
    return best;
}

// A few Lloyd passes from seeded starting points; an empty cluster keeps its centre.
std::vector<Coordinates> kmeans(const std::vector<Coordinates>& points, SeededRandom& random) {
    std::vector<Coordinates> centres(codes);
    // Points are drawn with replacement, so two centres may start out equal. The one with the
    // lower index then gets their points, and the other keeps its place for that pass.
    for (std::size_t c = 0; c < codes; ++c) centres[c] = points[random.below(static_cast<std::uint32_t>(points.size()))];
    std::vector<std::size_t> assignment(points.size());
    for (int pass = 0; pass < kmeansPasses; ++pass) {
        // All points are assigned against the same centres before any centre moves. With 8192
        // points and 1024 centres a pass takes about 8.4 million distances.
        for (std::size_t i = 0; i < points.size(); ++i) assignment[i] = nearest(centres, points[i]);
        std::vector<Coordinates> sums(codes, Coordinates{});
        std::vector<std::size_t> counts(codes, 0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            for (std::size_t k = 0; k < basis; ++k) sums[assignment[i]][k] += points[i][k];
            ++counts[assignment[i]];
        }
        for (std::size_t c = 0; c < codes; ++c) {
            // Skipping an empty cluster also avoids a division by zero.
            if (counts[c] == 0) continue;
            for (std::size_t k = 0; k < basis; ++k) centres[c][k] = sums[c][k] / static_cast<double>(counts[c]);
        }
    }
    return centres;
}

std::string base64(const std::vector<float>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());  // little-endian host
    // The length macro counts the terminating zero, so 4 bytes reserve 9 characters; the resize
    // below cuts that back to the 8 of real text.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

std::vector<StyleAssetGenerator::Anchor> StyleAssetGenerator::readAnchors(const std::filesystem::path& stationsDir,
                                                                          const std::vector<std::string>& stationIDs) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(stationsDir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting fixes the order of the anchors, which the JSON
    // follows and on which the seeded draws depend.
    std::sort(files.begin(), files.end());
    std::vector<Anchor> anchors;
    for (const auto& file : files) {
        StationSpec spec = StationSpec::load(file);
        // An empty list of IDs means every station; an ID that no file carries is passed over
        // silently.
        if (!stationIDs.empty() && std::find(stationIDs.begin(), stationIDs.end(), spec.stationID) == stationIDs.end()) {
            continue;
        }
        std::vector<std::string> seen;
        for (const std::string& id : spec.anchorOrder) {
            // The order may name an anchor more than once; the first mention fixes its position
            // and later ones are dropped.
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(id);
            std::string prompt = PromptEncoder::stationPrompt(spec, id);
            anchors.push_back({spec.stationID, id, prompt, PromptEncoder::features(prompt)});
        }
    }
    return anchors;
}

StyleAssetGenerator::StyleAssetGenerator(std::vector<Anchor> anchors) : anchors_(std::move(anchors)) {}

// Used for the JSON as well as for the training blends, with the same key and index, so both ask
// for the same vectors. The key is formed from station and anchor, so two stations may use the
// same anchor ID.
std::vector<float> StyleAssetGenerator::variant(const Anchor& anchor, int index) const {
    return encoder_.variant(anchor.features, PromptEncoder::seedKey(anchor.stationID, anchor.anchorID), index);
}

std::string StyleAssetGenerator::embeddingsJson() const {
    // The ordered type keeps stations, anchors and features in the order they were added, where
    // the plain one would sort the keys.
    nlohmann::ordered_json stations = nlohmann::ordered_json::object();
    for (const Anchor& a : anchors_) {
        nlohmann::ordered_json features = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < a.features.size(); ++i) {
            // Three decimals hide the float error: 0.85f widened to double would otherwise print
            // as 0.8500000238418579.
            features[std::string(mlx::composer::featureName(static_cast<mlx::composer::Feature>(i)))] =
                std::round(a.features[i] * 1000.0) / 1000.0;
        }
        nlohmann::ordered_json variants = nlohmann::ordered_json::array();
        for (int v = 0; v < variantsPerAnchor; ++v) variants.push_back(base64(variant(a, v)));
        stations[a.stationID][a.anchorID] = {{"prompt", a.prompt}, {"features", features}, {"variants_f32_b64", variants}};
    }
    nlohmann::ordered_json root = {{"stations", stations}};
    return root.dump(1) + "\n";
}

// Every anchor, every pair of anchors of a station at a few ratios, then seeded blends of
// two or three anchors of one station, all normalised: the shapes a station's blend takes.
std::vector<Coordinates> StyleAssetGenerator::levelZero() const {
    std::map<std::string, std::vector<Coordinates>> byStation;
    std::vector<Coordinates> book;
    for (const Anchor& a : anchors_) {
        // Unit length puts the anchors on the same footing as the blends, which `mix` normalises
        // too.
        Coordinates c = normalised(StyleProjection::coordinates(a.features));
        byStation[a.stationID].push_back(c);
        book.push_back(c);
    }
    // The weights need not add up to 1, because the sum is normalised afterwards.
    auto mix = [](const std::vector<std::pair<const Coordinates*, double>>& parts) {
        Coordinates m{};
        for (const auto& [c, w] : parts) {
            for (std::size_t k = 0; k < basis; ++k) m[k] += w * (*c)[k];
        }
        return normalised(m);
    };
    for (const auto& [id, list] : byStation) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                // Three blends per pair: a station with 4 anchors has 6 pairs and so adds 18
                // blends to its 4 anchors.
                for (double w : {0.25, 0.5, 0.75}) book.push_back(mix({{&list[i], w}, {&list[j], 1 - w}}));
            }
        }
    }
    std::vector<const std::vector<Coordinates>*> stationLists;
    for (const auto& [id, list] : byStation) stationLists.push_back(&list);
    SeededRandom random(0x4C4556454C30ULL);
    // Runs only while the level has free places, so the anchors and pairs added above come first.
    while (book.size() < codes && !stationLists.empty()) {
        const auto& list = *stationLists[random.below(static_cast<std::uint32_t>(stationLists.size()))];
        std::vector<std::pair<const Coordinates*, double>> parts;
        int count = 2 + static_cast<int>(random.below(2));
        // A braced list is evaluated from left to right, so the anchor is always drawn before its
        // weight; an ordinary function call would leave that order open. The same anchor may be
        // drawn twice in one blend.
        for (int p = 0; p < count; ++p) parts.push_back({&list[random.below(static_cast<std::uint32_t>(list.size()))], random.uniform() + 0.05});
        book.push_back(mix(parts));
    }
    // Brings the level to exactly 1024 codes: a longer list is cut at the end, and without any
    // anchors the whole level is zero vectors.
    book.resize(codes, Coordinates{});
    return book;
}

// Blends as the engine forms them: seeded weights over up to three anchors of one station,
// each anchor at a random variant, projected onto the style basis.
std::vector<Coordinates> StyleAssetGenerator::trainingBlends() const {
    // Holds indices and not the anchors themselves, since the same index also finds the variants
    // computed below.
    std::map<std::string, std::vector<std::size_t>> byStation;
    for (std::size_t i = 0; i < anchors_.size(); ++i) byStation[anchors_[i].stationID].push_back(i);
    std::vector<const std::vector<std::size_t>*> stations;
    for (const auto& [id, list] : byStation) stations.push_back(&list);

    // Computed once up front, because the 8192 blends draw on each variant again and again.
    std::vector<std::vector<std::vector<float>>> variants(anchors_.size());
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        for (int v = 0; v < variantsPerAnchor; ++v) variants[i].push_back(variant(anchors_[i], v));
    }
    SeededRandom random(0x424C454E4453ULL);
    std::vector<Coordinates> points;
    points.reserve(trainingCount);
    std::vector<double> blend(StyleProjection::dimension);
    while (points.size() < trainingCount && !stations.empty()) {
        const auto& list = *stations[random.below(static_cast<std::uint32_t>(stations.size()))];
        std::fill(blend.begin(), blend.end(), 0.0);
        // One to three anchors, unlike the first level, which already holds the single anchors and
        // so mixes at least two.
        int count = 1 + static_cast<int>(random.below(3));
        for (int p = 0; p < count; ++p) {
            std::size_t a = list[random.below(static_cast<std::uint32_t>(list.size()))];
            const auto& v = variants[a][random.below(variantsPerAnchor)];
            double w = random.uniform() + 0.05;
            for (std::size_t k = 0; k < blend.size(); ++k) blend[k] += w * v[k];
        }
        double n = 0;
        for (double x : blend) n += x * x;
        n = std::sqrt(n);
        // Normalised in the full embedding space, before the projection, so the total of the
        // weights has no influence on the point.
        for (double& x : blend) x /= n;
        points.push_back(encoder_.projection().project(std::span<const double>(blend)));
    }
    return points;
}

// Trains each later level on the error of the one before and writes the levels one after another,
// code by code. A blend coordinate of 0.70 whose nearest code has 0.60 passes 0.10 on to the next
// level.
std::vector<std::uint8_t> StyleAssetGenerator::codebookBytes() const {
    std::vector<std::vector<Coordinates>> books;
    books.push_back(levelZero());
    std::vector<Coordinates> residuals = trainingBlends();
    // One generator serves the later levels in turn, so changing the draws of one level changes
    // the starting points of those after it.
    SeededRandom random(0x5245534944ULL);
    for (std::size_t level = 1; level < levels; ++level) {
        // This reference into `books` is valid only until the push_back below, which may move the
        // elements; it has to be fetched anew for each level.
        const auto& previous = books.back();
        for (Coordinates& r : residuals) {
            const Coordinates& code = previous[nearest(previous, r)];
            for (std::size_t k = 0; k < basis; ++k) r[k] -= code[k];
        }
        books.push_back(kmeans(residuals, random));
    }
    std::vector<std::uint8_t> bytes;
    // Two bytes for each value of each code.
    bytes.reserve(levels * codes * StyleProjection::dimension * 2);
    for (const auto& book : books) {
        for (const Coordinates& c : book) {
            for (double x : encoder_.projection().embed(c)) {
                std::uint16_t h = Eigen::numext::bit_cast<std::uint16_t>(Eigen::half(static_cast<float>(x)));
                // The low byte goes first whatever the host's byte order: 1.0 is 0x3C00 in half
                // precision and is written as 00 3C.
                bytes.push_back(static_cast<std::uint8_t>(h & 0xFF));
                bytes.push_back(static_cast<std::uint8_t>(h >> 8));
            }
        }
    }
    return bytes;
}

}  // namespace orvane::tools
