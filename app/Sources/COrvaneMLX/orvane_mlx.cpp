// The inference bridge: loads a step function and its state, and steps it one frame at a time.
// Everything below the three entry points may throw; the entry points turn every exception
// into text in the caller's buffer.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "COrvaneMLX/orvane_mlx_engine.h"
#include "COrvaneMLX/Runtime/RuntimeErrors.h"
#include "OrvaneBase/Error.h"

namespace orvane::mlx::bridge {

namespace {

constexpr const char* missingPathText = "Missing model or state path";
constexpr const char* noStateText = "No state_* tensors found in state safetensors";
constexpr const char* unknownLoadText = "Unknown C++ exception loading MLX model";
constexpr const char* notInitializedText = "MLX engine not initialized";
constexpr const char* outputCountText = "Unexpected MLX output count";
constexpr const char* unknownStepText = "Unknown C++ exception during MLX step";
constexpr const char* unknownSeedText = "Unknown C++ exception seeding the MLX model";
constexpr const char* unknownRestartText = "Unknown C++ exception restarting the MLX model";

// Starts at 1 because release reads a compile_id of 0 as nothing to erase. Atomic, so engines
// created on different threads still get different ids.
std::atomic<std::uintptr_t> nextCompileId{1};

// Cuts the message to fit and ends it with a null byte: a buffer of 8 gets “Missing” from
// missingPathText. A null or zero-length buffer is left alone, so callers may decline the text.
void writeError(char* err, std::size_t errLen, const char* message) {
    if (err == nullptr || errLen == 0) return;
    const std::size_t n = std::min(std::strlen(message), errLen - 1);
    std::memcpy(err, message, n);
    err[n] = '\0';
}

// An exception's description, or `fallback` when it carries none.
const char* describe(const std::exception& e, const char* fallback) {
    const char* text = e.what();
    return (text != nullptr && *text != '\0') ? text : fallback;
}

// Base-10 with the usual string-to-int rules: leading white space and a sign, trailing text ignored.
std::int32_t parseNegativeInputCount(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // Takes one sign at most. “ -3x” gives -3, while “--3” leaves a minus that the unsigned
    // from_chars refuses.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // Unsigned, so a second sign is refused rather than read (and negated into overflow).
    std::uint64_t magnitude = 0;
    auto [stop, ec] = std::from_chars(p, end, magnitude);
    if (ec == std::errc::invalid_argument || (ec == std::errc() && stop == p)) {
        throw Error(errors::runtime, 10,
                    "Invalid signature_num_negative_inputs “" + text + "” in the state file: not a number");
    }
    // The negative side reaches one further: -2147483648 fits in 32 bits, +2147483648 does not.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::uint64_t{INT32_MAX};
    if (ec == std::errc::result_out_of_range || magnitude > limit) {
        throw Error(errors::runtime, 10,
                    "Invalid signature_num_negative_inputs “" + text + "” in the state file: out of range");
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

const std::string* findMetadata(const Metadata& metadata, const char* key) {
    auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : &it->second;
}

// "state_0", "state_1", … up to the first gap.
std::vector<Array> collectState(const TensorMap& tensors) {
    std::vector<Array> state;
    for (std::size_t i = 0;; ++i) {
        // Looked up by number because name order would put state_10 before state_2. With state_0,
        // state_1 and state_3, the result holds two arrays.
        auto it = tensors.find("state_" + std::to_string(i));
        if (it == tensors.end()) return state;
        state.push_back(it->second);
    }
}

void readStateFile(orvane_mlx_engine& engine, const char* statePath) {
    SafetensorsFile file = load_safetensors(statePath);
    engine.state = collectState(file.tensors);
    if (engine.state.empty()) throw Error(errors::runtime, 11, noStateText);
    eval(engine.state);
    const std::string* negatives = findMetadata(file.metadata, "signature_num_negative_inputs");
    engine.num_negative_inputs = negatives ? parseNegativeInputCount(*negatives) : 2;
    const std::string* tokens = findMetadata(file.metadata, "output_tokens");
    // Index of the first state array among the outputs: 1 directly after the audio, or 2 when
    // another output comes between. Only the exact texts “true” and “True” select 2.
    engine.output_offset = (tokens && (*tokens == "true" || *tokens == "True")) ? 2 : 1;
    engine.random_state = -1;
    if (const std::string* name = findMetadata(file.metadata, "random_state")) {
        for (std::size_t i = 0; i < engine.state.size(); ++i) {
            if (*name == "state_" + std::to_string(i)) engine.random_state = static_cast<std::int32_t>(i);
        }
        if (engine.random_state < 0) {
            throw Error(errors::runtime, 14, "The state file names “" + *name + "” as its random state, which it does not hold");
        }
    }
}

void loadFunction(orvane_mlx_engine& engine, const char* functionPath) {
    engine.fn = import_function(functionPath);
    engine.compile_cache = compile_cache();
    // The id names this engine's entry in the compile cache; release erases it by the same id.
    engine.compile_id = nextCompileId.fetch_add(1);
    // Captured by value below, so the compiled function holds its own ImportedFunction and does
    // not refer back to the engine.
    ImportedFunction function = *engine.fn;
    engine.compiled = compile([function](const std::vector<Array>& inputs) { return function(inputs); },
                              engine.compile_id, false, {});
}

// Writes the audio output interleaved into `out` (left, right, …) in one pass.
void copyAudio(const Array& audio, float* out) {
    const std::size_t samples = 2 * static_cast<std::size_t>(frameSamples);
    // Checked before any write, because the loops below read exactly 2 × frameSamples values: all
    // left samples first, then all right ones.
    if (audio.size() != samples) {
        throw Error(errors::runtime, 12,
                    "Unexpected MLX audio output of " + std::to_string(audio.size()) + " samples (shape " +
                        shapeText(audio.shape()) + "), expected 2 × 1920");
    }
    if (audio.dtype() == Dtype::Int16) {
        const std::int16_t* left = audio.data<std::int16_t>();
        const std::int16_t* right = left + frameSamples;
        // Maps the Int16 range to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
        constexpr float scale = 1.0f / 32768.0f;
        for (int i = 0; i < frameSamples; ++i) {
            out[2 * i] = left[i] * scale;
            out[2 * i + 1] = right[i] * scale;
        }
        return;
    }
    const Array converted = audio.dtype() == Dtype::Float32 ? audio : audio.astype(Dtype::Float32);
    eval(converted);
    const float* left = converted.data<float>();
    const float* right = left + frameSamples;
    for (int i = 0; i < frameSamples; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

// One step of the model; throws on any failure and then leaves the state as it was.
void step(orvane_mlx_engine& engine, const FrameRequest& request) {
    std::vector<Array> outputs = engine.compiled(buildInputs(engine, request));
    eval(outputs);
    // At least one state output must follow the offset: with an offset of 1, a single output is
    // refused, since the assignment below would leave the state empty.
    if (static_cast<std::size_t>(engine.output_offset) >= outputs.size()) {
        throw Error(errors::runtime, 13, outputCountText);
    }
    // Runs before the state is replaced, because copyAudio can throw and a failed step must keep
    // the old state. A null out skips the audio but still advances the model.
    if (request.out != nullptr) copyAudio(outputs[0], request.out);
    engine.state.assign(outputs.begin() + engine.output_offset, outputs.end());
}

}  // namespace

// Lays out one frame's tokens: style slots first, then pitch slots, with the drum flag in
// drumSlot. Slots start masked and only accepted input overwrites them; a null style or notes
// pointer leaves its whole section masked.
std::vector<std::int32_t> encodeTokens(const FrameRequest& request) {
    std::vector<std::int32_t> tokens(tokenSlots, maskToken);
    // Masks from the end: with maskedTailLevels at 2 the last two style slots stay masked, a
    // negative value masks none, and 12 or more skips the loop.
    if (request.styleTokens != nullptr && request.maskedTailLevels <= 11) {
        const int sent = styleSlots - std::max(request.maskedTailLevels, 0);
        for (int i = 0; i < sent; ++i) {
            if (request.styleTokens[i] >= 0) tokens[i] = request.styleTokens[i] + tokenBase;
        }
    }
    if (request.notes != nullptr) {
        for (int i = 0; i < pitchSlots; ++i) {
            const std::int32_t v = request.notes[i];
            // A value outside 0 to 3 leaves the slot masked; 2 becomes tokenBase + 2.
            if (v >= 0 && v <= 3) tokens[styleSlots + i] = v + tokenBase;
        }
    }
    tokens[drumSlot] = request.drumless != 0 ? tokenBase : maskToken;
    return tokens;
}

// Writes a repeatable byte pattern: the same seed and size give the same bytes, whatever the array
// held before. Each round yields 8 bytes and the last may be partial, so 20 bytes take 8, 8 and 4.
void fillFromSeed(Array& state, std::uint64_t seed) {
    auto* bytes = state.mutableData<std::uint8_t>();
    const std::size_t size = state.nbytes();
    std::uint64_t z = seed;
    bool anySet = false;
    for (std::size_t at = 0; at < size; at += 8) {
        // splitmix64: well-mixed words from neighbouring seeds.
        std::uint64_t v = (z += 0x9E3779B97F4A7C15ULL);
        v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ULL;
        v = (v ^ (v >> 27)) * 0x94D049BB133111EBULL;
        v ^= v >> 31;
        const std::size_t n = std::min<std::size_t>(8, size - at);
        std::memcpy(bytes + at, &v, n);
        for (std::size_t i = 0; i < n; ++i) anySet = anySet || bytes[at + i] != 0;
    }
    if (!anySet && size > 0) bytes[0] = 1;  // a generator stuck at zero would never move
}

// Inputs are matched by position: tokens, five settings, masked token copies, one more style-sized
// input, then the state. Reordering the pushes would feed the function wrong values.
std::vector<Array> buildInputs(const orvane_mlx_engine& engine, const FrameRequest& request) {
    const std::vector<std::int32_t> tokens = encodeTokens(request);
    const Shape tokenShape{1, 1, tokenSlots};
    std::vector<Array> inputs;
    // Nine is the most that can precede the state: six fixed inputs, up to two masked copies and
    // one last. Two copies and four state arrays make 13 inputs.
    inputs.reserve(9 + engine.state.size());
    inputs.emplace_back(tokens.data(), tokenShape, Dtype::Int32);
    inputs.push_back(Array::full(request.temperature, {1}, Dtype::Float32));
    inputs.push_back(Array::full(request.topK, {1}, Dtype::Int32));
    inputs.push_back(Array::full(request.cfgMusiccoca, {1}, Dtype::Float32));
    inputs.push_back(Array::full(request.cfgNotes, {1}, Dtype::Float32));
    inputs.push_back(Array::full(request.cfgDrums, {1}, Dtype::Float32));
    if (engine.num_negative_inputs >= 1) {
        std::vector<std::int32_t> styleRemoved = tokens;
        std::fill_n(styleRemoved.begin(), styleSlots, maskToken);
        inputs.emplace_back(styleRemoved.data(), tokenShape, Dtype::Int32);
    }
    if (engine.num_negative_inputs >= 2) {
        // Starts again from the full tokens, so this copy masks the pitch slots but keeps the
        // style that the first copy removed.
        std::vector<std::int32_t> pitchRemoved = tokens;
        std::fill_n(pitchRemoved.begin() + styleSlots, pitchSlots, maskToken);
        inputs.emplace_back(pitchRemoved.data(), tokenShape, Dtype::Int32);
    }
    // This position is filled either way, so the state follows it: an array with no rows when the
    // count is nonzero, otherwise one row of -1.
    if (engine.num_negative_inputs != 0) {
        inputs.push_back(Array::zeros({1, 0, styleSlots}, Dtype::Int32));
    } else {
        inputs.push_back(Array::full(-1, {1, styleSlots}, Dtype::Int32));
    }
    // Same order as the state outputs that step stores, so each frame's results feed the next.
    inputs.insert(inputs.end(), engine.state.begin(), engine.state.end());
    return inputs;
}

namespace {

// The frame step with every failure turned into text: 0 on success, −1 on failure.
std::int32_t guardedStep(orvane_mlx_engine& engine, const FrameRequest& request, char* err, std::size_t errLen) {
    try {
        step(engine, request);
        return 0;
    } catch (const std::exception& e) {
        writeError(err, errLen, describe(e, unknownStepText));
    } catch (...) {
        writeError(err, errLen, unknownStepText);
    }
    return -1;
}

// Steps that only trigger compilation and first-run preparation; the caller restores the state.
bool warmUp(orvane_mlx_engine& engine, std::int32_t steps, char* err, std::size_t errLen) {
    const std::int32_t unmasked[styleSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    FrameRequest request;
    request.styleTokens = unmasked;
    request.maskedTailLevels = 12;
    request.temperature = 1.1f;
    request.topK = 40;
    request.cfgMusiccoca = 3.0f;
    request.cfgNotes = 0.0f;
    request.cfgDrums = 4.0f;
    for (std::int32_t i = 0; i < steps; ++i) {
        // guardedStep has already put the reason into err, so orvane_mlx_create adds no text of
        // its own. A step count of zero or less runs nothing and succeeds.
        if (guardedStep(engine, request, err, errLen) != 0) return false;
    }
    return true;
}

void release(orvane_mlx_engine* engine) {
    if (engine->compile_id != 0) {
        // The cache is held weakly and may be gone already, in which case there is nothing to
        // erase.
        if (auto cache = engine->compile_cache.lock()) compile_erase(*cache, engine->compile_id);
        engine->compile_id = 0;
    }
    delete engine;  // releases state, compiled and fn
}

}  // namespace

}  // namespace orvane::mlx::bridge

using namespace orvane::mlx::bridge;

// Loads the function, then the state, then runs the warm-up steps. On failure the half-built
// engine is released, the reason goes to err and null is returned; on success the caller owns the
// engine and gives it back through orvane_mlx_destroy.
extern "C" orvane_mlx_engine* orvane_mlx_create(const char* mlxfn_path, const char* state_path, int32_t warmup_steps,
                                                char* err, size_t err_len) {
    if (mlxfn_path == nullptr || state_path == nullptr) {
        writeError(err, err_len, missingPathText);
        return nullptr;
    }
    orvane_mlx_engine* engine = nullptr;
    try {
        engine = new orvane_mlx_engine();
        loadFunction(*engine, mlxfn_path);
        readStateFile(*engine, state_path);
        // Taken before the warm-up, whose steps swap in new arrays. Putting these handles back
        // afterwards makes the first real frame start from the file's state.
        const std::vector<orvane::mlx::Array> loaded = engine->state;  // handles, not copies
        if (!warmUp(*engine, warmup_steps, err, err_len)) {
            release(engine);
            return nullptr;
        }
        engine->state = loaded;
        engine->initial_state = loaded;
        return engine;
    } catch (const std::exception& e) {
        writeError(err, err_len, describe(e, unknownLoadText));
    } catch (...) {
        writeError(err, err_len, unknownLoadText);
    }
    if (engine != nullptr) release(engine);
    return nullptr;
}

namespace {

// Fills the random state array from `seed` (a copy of its own: the loaded array may be shared
// with the caller's earlier handles). Nothing to do for a model without one.
void seedState(orvane_mlx_engine& engine, std::vector<orvane::mlx::Array>& state, std::uint64_t seed) {
    if (engine.random_state < 0) return;
    auto& slot = state[static_cast<std::size_t>(engine.random_state)];
    // After loading, state and initial_state share arrays, so filling in place would also change
    // what a restart returns to. Only this one handle is replaced.
    orvane::mlx::Array seeded = orvane::mlx::Array::zeros(slot.shape(), slot.dtype());
    fillFromSeed(seeded, seed);
    slot = seeded;
}

}  // namespace

// Reseeds in mid-stream: the other state arrays keep their values. A model without a random state
// returns 0 with nothing changed.
extern "C" int32_t orvane_mlx_seed(orvane_mlx_engine* engine, uint64_t seed, char* err, size_t err_len) {
    if (engine == nullptr || !engine->fn.has_value()) {
        writeError(err, err_len, notInitializedText);
        return -1;
    }
    try {
        seedState(*engine, engine->state, seed);
        return 0;
    } catch (const std::exception& e) {
        writeError(err, err_len, describe(e, unknownSeedText));
    } catch (...) {
        writeError(err, err_len, unknownSeedText);
    }
    return -1;
}

extern "C" int32_t orvane_mlx_restart(orvane_mlx_engine* engine, uint64_t seed, char* err, size_t err_len) {
    if (engine == nullptr || !engine->fn.has_value()) {
        writeError(err, err_len, notInitializedText);
        return -1;
    }
    try {
        // Built aside and moved in last, so a failure while seeding leaves the running state as it
        // was.
        std::vector<orvane::mlx::Array> state = engine->initial_state;  // handles; seeding replaces its slot
        seedState(*engine, state, seed);
        engine->state = std::move(state);
        return 0;
    } catch (const std::exception& e) {
        writeError(err, err_len, describe(e, unknownRestartText));
    } catch (...) {
        writeError(err, err_len, unknownRestartText);
    }
    return -1;
}

// Runs one frame and returns 0, or -1 with a reason in err and the state unmoved. The pointers are
// borrowed for the call only; null style_tokens or notes mean masked, and a null out advances the
// model without audio.
extern "C" int32_t orvane_mlx_generate_frame(orvane_mlx_engine* engine, const int32_t* style_tokens,
                                             int32_t masked_tail_levels, const int32_t* notes, int32_t drumless,
                                             float temperature, int32_t top_k, float cfg_musiccoca, float cfg_notes,
                                             float cfg_drums, float* out, char* err, size_t err_len) {
    if (engine == nullptr || !engine->fn.has_value()) {
        writeError(err, err_len, notInitializedText);
        return -1;
    }
    FrameRequest request;
    request.styleTokens = style_tokens;
    request.maskedTailLevels = masked_tail_levels;
    request.notes = notes;
    request.drumless = drumless;
    request.temperature = temperature;
    request.topK = top_k;
    request.cfgMusiccoca = cfg_musiccoca;
    request.cfgNotes = cfg_notes;
    request.cfgDrums = cfg_drums;
    request.out = out;
    return guardedStep(*engine, request, err, err_len);
}

extern "C" void orvane_mlx_destroy(orvane_mlx_engine* engine) {
    try {
        // Releasing first lets the engine's arrays go idle, so that clear_cache can hand their
        // storage back to the system. A null engine still clears the cache.
        if (engine != nullptr) release(engine);
        orvane::mlx::clear_cache();
    } catch (...) {
        // nothing may leave the interface; releasing memory does not fail in practice
    }
}
