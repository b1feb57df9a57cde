// orvane tokenize / bench tokenize: style tokens of an embedding or a station blend, and
// the speed of the quantiser.
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>

#include <Eigen/Core>

#include "Cli/CommandRegistry.h"
#include "Cli/OneCore.h"
#include "Engine/MusicCoCaRVQ.h"
#include "Engine/AnchorEmbeddingSource.h"
#include "Engine/StationEmbeddingStore.h"
#include "Stations/StationSpec.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Shell/Json.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
constexpr std::size_t dimension = MusicCoCaRVQ::dimension;

json tokensToJson(const MusicCoCaRVQ::Tokens& tokens) { return {{"tokens", json(tokens)}}; }

// 768 little-endian float32 values.
Embedding readEmbeddingFile(const std::filesystem::path& path) {
    const std::string bytes = orvane::json::readFile(path);
    // With 768 values the file must hold exactly 3072 bytes. Checking first keeps the loop below
    // from reading past the end of a short file or ignoring the rest of a long one.
    if (bytes.size() != dimension * 4) {
        throw Error(ErrorDomain::musicCoCaRVQ, 2,
                    "Invalid embedding file size (" + std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(dimension * 4) + ")");
    }
    Embedding values(dimension);
    // The bytes are read as unsigned because a plain char may be signed: a byte above 127 would
    // then widen to a negative number and set all the higher bits of the word.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t k = 0; k < dimension; ++k, b += 4) {
        // Shifting the bytes into place gives the same value whatever the machine's byte order.
        // For example, 00 00 80 3F becomes 0x3F800000, which is 1.0.
        values[k] = std::bit_cast<float>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                         std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
    }
    return values;
}

// Weights that give no anchor with an embedding a positive share leave nothing to blend:
// that is a mistake, not a style.
Embedding blendOrRefuse(const std::string& stationID, const std::map<std::string, double>& weights,
                        std::optional<Embedding> blend) {
    if (!blend) {
        std::string named;
        // Lists every anchor given, those with weight 0 included, so that a mistyped id shows up
        // in the message.
        for (const auto& [id, weight] : weights) named += (named.empty() ? "" : ", ") + id;
        usageError("No anchor of --weights (" + named + ") has an embedding in station “" + stationID +
                   "” and a weight above 0");
    }
    // Reached only with a value in `blend`, which relies on usageError not returning. The
    // parameter is this function's own, so its vector can be moved out instead of copied.
    return std::move(*blend);
}

// The session's style embedding: the station's anchors blended by weight, each drifted at
// `phase` when given, else its first variant. With the station's file in the stations folder
// the anchors come from where the engine takes them (stored, or encoded from their prompts);
// without it only the embeddings file speaks.
Embedding stationBlend(const std::filesystem::path& embeddingsFile, const std::filesystem::path& stationsDir,
                       const std::string& stationID, const std::map<std::string, double>& weights,
                       std::optional<double> phase) {
    const StationEmbeddingStore store = StationEmbeddingStore::load(embeddingsFile);
    std::optional<std::filesystem::path> file = StationSpec::fileForStationID(stationsDir, stationID);
    std::error_code ec;
    // With the error_code overload, a station file that is absent or cannot be examined leads to
    // the embeddings-only path below instead of an exception.
    if (file && std::filesystem::is_regular_file(*file, ec)) {
        const StationSpec spec = StationSpec::load(*file);
        AnchorEmbeddingSource source;
        return blendOrRefuse(stationID, weights,
                             source.styleBlend(store, stationID, AnchorEmbeddingSource::stationPrompts(spec), weights,
                                               phase));
    }
    // An unknown station gets a message of its own, apart from the one blendOrRefuse gives when
    // the station exists but the weights leave nothing to blend.
    if (store.anchors(stationID) == nullptr) {
        usageError("No station “" + stationID + "” in " + embeddingsFile.string());
    }
    return blendOrRefuse(stationID, weights,
                         AnchorEmbeddingSource::blendOf(weights, store.embeddingsFor(stationID, weights, phase)));
}

// Checks the combination of options first, then obtains one embedding, from a file or from a
// station's blend, and quantises it with the codebooks. No file is opened until the options agree.
int runTokenize(const std::vector<std::string>& words) {
    Arguments args(words);
    const auto rvqFile = args.option("--rvq");
    const auto embeddingFile = args.option("--embedding");
    const auto embeddingsFile = args.option("--embeddings");
    const auto station = args.option("--station");
    const auto weightsText = args.option("--weights");
    const auto phase = args.doubleOption("--phase");
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("tokenize takes no positional arguments");
    // Comparing the two has_value results catches both mistakes at once: they are equal when both
    // options are given and when neither is.
    if (embeddingFile.has_value() == station.has_value()) usageError("Give either --embedding or --station");
    if (embeddingFile && (embeddingsFile || weightsText || phase)) {
        usageError("--embeddings, --weights and --phase go with --station");
    }
    if (station && !weightsText) usageError("Missing option --weights");

    Embedding embedding;
    std::optional<AppRuntime> runtime;
    // Resolves the runtime on first use and keeps it, so later calls return the same object. With
    // --embedding and --rvq both given it is never resolved, and the command then needs no
    // installed files of its own.
    auto locations = [&]() -> const AppRuntime& {
        if (!runtime) runtime = AppRuntime::resolve();
        return *runtime;
    };
    if (embeddingFile) {
        embedding = readEmbeddingFile(*embeddingFile);
    } else {
        const auto weights = parseKeyValuesWithin(*weightsText, "--weights", 0, maxWeight);
        // --embeddings replaces only the embeddings file; the stations folder still comes from the
        // runtime, so a station file there takes part in the blend.
        embedding = stationBlend(embeddingsFile ? std::filesystem::path(*embeddingsFile) : locations().embeddingsURL,
                                 locations().stationsDir, *station, weights, phase);
    }
    const MusicCoCaRVQ rvq = MusicCoCaRVQ::load(rvqFile ? std::filesystem::path(*rvqFile) : locations().rvqURL);
    printJson(tokensToJson(rvq.tokenize(embedding)));
    return 0;
}

// ---- benchmark ----

// Seeded codebooks shaped like trained ones: each level about half the scale of the last.
MusicCoCaRVQ generatedCodebooks() {
    // The fixed seed repeats the same codebooks on every run with the same standard library, so
    // timings and tokens can be compared. Another library may draw different normal values from
    // the same seed.
    std::mt19937 random(20240611);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(MusicCoCaRVQ::elementCount);
    for (std::size_t level = 0; level < MusicCoCaRVQ::levels; ++level) {
        // Dividing by the root of the dimension gives a whole code a length of about 1 at level 0,
        // then 0.5, then 0.25. Level 0 thus matches a normalised embedding, and later levels match
        // shrinking remainders.
        const float scale = std::ldexp(1.0f, -int(level)) / std::sqrt(float(dimension));
        for (std::size_t i = 0; i < MusicCoCaRVQ::levelSize; ++i) {
            values[level * MusicCoCaRVQ::levelSize + i] = scale * normal(random);
        }
    }
    return MusicCoCaRVQ::fromFloats(std::move(values));
}

// Measures elapsed time, not CPU time, so other work on the core counts too. The steady clock is
// not moved by changes to the system time.
double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes its argument by value because nth_element reorders it. It must not be empty. An even count
// yields the upper of the two middle values: for 1, 2, 3, 4 index 2 gives 3.
double median(std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
    return times[times.size() / 2];
}

// Median times of each contender, run in turns so that both see the same machine load.
std::vector<double> medianMilliseconds(int runs, const std::vector<std::function<void()>>& contenders) {
    // These rounds are not timed. A tenth of the runs is used, but at least three: 200 runs warm
    // up 20 times, 10 runs 3 times.
    for (int i = 0; i < std::max(3, runs / 10); ++i) {  // warm caches and page tables
        for (const auto& work : contenders) work();
    }
    std::vector<std::vector<double>> times(contenders.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t c = 0; c < contenders.size(); ++c) times[c].push_back(milliseconds(contenders[c]));
    }
    std::vector<double> medians;
    // The medians keep the order of the contenders, which is how the caller knows whose time is
    // whose.
    for (const auto& t : times) medians.push_back(median(t));
    return medians;
}

// OpenBLAS, opened only by this benchmark: nothing else needs it, so neither the executable
// nor the package depends on it. Found when Debian's libopenblas0 is installed.
class OpenBLAS {
public:
    // RTLD_NOW binds the symbols here, so no lazy lookup falls into a timed run. RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    OpenBLAS() : library_(dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL)) {
        // Looking up symbols must stop here: glibc takes a null handle as RTLD_DEFAULT and would
        // search the whole program for the names.
        if (library_ == nullptr) return;
        sgemv_ = reinterpret_cast<Sgemv>(dlsym(library_, "cblas_sgemv"));
        // One thread, to match the single-threaded Eigen side. A library without this function is
        // still used, with its own thread setting.
        if (auto setThreads = reinterpret_cast<void (*)(int)>(dlsym(library_, "openblas_set_num_threads"))) setThreads(1);
    }
    ~OpenBLAS() {
        if (library_ != nullptr) dlclose(library_);
    }
    // A copy would close the same handle a second time in its destructor.
    OpenBLAS(const OpenBLAS&) = delete;
    OpenBLAS& operator=(const OpenBLAS&) = delete;

    // Also false when the library opened but has no cblas_sgemv. multiply calls the pointer
    // unchecked, so ask this first.
    bool available() const { return sgemv_ != nullptr; }

    // y = A·x for a row-major `rows` × `columns` matrix.
    void multiply(const float* a, int rows, int columns, const float* x, float* y) const {
        constexpr int rowMajor = 101, noTranspose = 111;  // the CBLAS enumerators
        // Passing `columns` as the leading dimension says that the rows lie back to back. The
        // factor 0 for y makes the call overwrite it, so the caller need not clear it.
        sgemv_(rowMajor, noTranspose, rows, columns, 1.0f, a, columns, x, 1, 0.0f, y, 1);
    }

private:
    using Sgemv = void (*)(int, int, int, int, float, const float*, int, const float*, int, float, float*, int);
    void* library_;
    Sgemv sgemv_ = nullptr;
};

// The same quantiser with the six products done by OpenBLAS's sgemv, on the codebooks
// widened to single precision beforehand (`widened`: the six levels).
MusicCoCaRVQ::Tokens tokenizeWithOpenBLAS(const OpenBLAS& blas, const MusicCoCaRVQ& rvq,
                                          const std::vector<std::vector<float>>& widened,
                                          std::span<const float> embedding) {
    const Embedding normalized = MusicCoCaRVQ::l2Normalize(embedding);
    std::array<float, dimension> r;
    std::copy(normalized.begin(), normalized.end(), r.begin());
    std::array<float, MusicCoCaRVQ::codesPerLevel> s;
    MusicCoCaRVQ::Tokens tokens;
    tokens.fill(-1);
    for (std::size_t level = 0; level < MusicCoCaRVQ::levels; ++level) {
        blas.multiply(widened[level].data(), int(MusicCoCaRVQ::codesPerLevel), int(dimension), r.data(), s.data());
        std::size_t best = 0;
        // The squared distance to a code is |c|² - 2c·r + |r|², and the last term is the same for
        // every code, so it is left out. A code with norm 1 and product 0.8 scores -0.6 and beats
        // one with norm 0.25 and product 0.4, at -0.55.
        float bestDistance = rvq.norm(level, 0) - 2.0f * s[0];
        for (std::size_t c = 1; c < s.size(); ++c) {
            const float d = rvq.norm(level, c) - 2.0f * s[c];
            // The strict comparison keeps the lowest index on a tie; accepting equals could change
            // the tokens and so tokens_match.
            if (d < bestDistance) {
                bestDistance = d;
                best = c;
            }
        }
        tokens[level] = std::int32_t(best);
        const float* code = widened[level].data() + best * dimension;
        // What the chosen code does not cover is passed on to the next level, so the levels must
        // run in order and each token depends on those before it.
        for (std::size_t k = 0; k < dimension; ++k) r[k] -= code[k];
    }
    return tokens;
}

int runBenchTokenize(const std::vector<std::string>& words) {
    Arguments args(words);
    const auto rvqFile = args.option("--rvq");
    const auto runsOption = args.intOption("--runs");
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("bench tokenize takes no positional arguments");
    const int runs = int(runsOption.value_or(200));
    if (runs < 1 || runs > 100000) usageError("--runs must be between 1 and 100000");

    // Pinning and the single Eigen thread come before any timing, so that both contenders run on
    // one core.
    const int cpu = pinToOneCore();
    Eigen::setNbThreads(1);
    const MusicCoCaRVQ rvq = rvqFile ? MusicCoCaRVQ::load(*rvqFile) : generatedCodebooks();

    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Embedding embedding(dimension);
    for (float& x : embedding) x = normal(random);

    MusicCoCaRVQ::Tokens tokens;
    std::vector<std::function<void()>> contenders = {[&] { tokens = rvq.tokenize(embedding); }};
    const OpenBLAS blas;
    MusicCoCaRVQ::Tokens reference;
    std::vector<std::vector<float>> widened;
    if (blas.available()) {
        // The codebooks are widened once, outside the timed function, so the conversion is not
        // charged to OpenBLAS.
        for (std::size_t level = 0; level < MusicCoCaRVQ::levels; ++level) widened.push_back(rvq.codebook(level));
        // The lambdas hold references, so the vectors, the library and both token arrays must
        // outlive the timing call below.
        contenders.push_back([&] { reference = tokenizeWithOpenBLAS(blas, rvq, widened, embedding); });
    }
    const std::vector<double> medians = medianMilliseconds(runs, contenders);

    json result = {{"codebooks", rvqFile ? *rvqFile : std::string("generated")}, {"runs", runs}, {"cpu", cpu}};
    result["tokenize_median_ms"] = medians[0];
    result["tokens"] = tokens;
    // The second median exists only if the OpenBLAS contender was added, hence the same condition
    // as above. A ratio below 1 means that the tokenizer is faster: 0.5 ms against 1 ms gives 0.5.
    if (blas.available()) {
        result["openblas_sgemv_median_ms"] = medians[1];
        result["ratio"] = medians[0] / medians[1];
        result["tokens_match"] = tokens == reference;
    } else {
        result["openblas_sgemv_median_ms"] = nullptr;
        result["ratio"] = nullptr;
    }
    printJson(result);
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(tokenize,
               {"tokenize", "[--rvq FILE] (--embedding FILE | [--embeddings FILE] --station ID --weights a=w,… [--phase P])",
                "Style tokens of a raw embedding (768 little-endian float32) or of a station's anchor blend.",
                orvane::cli::runTokenize})
ORVANE_COMMAND(benchTokenize, {"bench tokenize", "[--rvq FILE] [--runs N]",
                               "Median time of the style tokenizer on one core, next to OpenBLAS sgemv.",
                               orvane::cli::runBenchTokenize})
