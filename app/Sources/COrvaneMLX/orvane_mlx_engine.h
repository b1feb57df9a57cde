#pragma once

// The engine record behind the flat interface of orvane_mlx.h. Only the bridge and its tests
// see this definition; callers hold the opaque pointer.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "COrvaneMLX/Runtime/Runtime.h"
#include "COrvaneMLX/orvane_mlx.h"

struct orvane_mlx_engine {
    std::optional<orvane::mlx::ImportedFunction> fn;  // loaded when it holds a value
    orvane::mlx::ArrayFunction compiled;
    std::weak_ptr<orvane::mlx::CompileCache> compile_cache;  // only to erase `compile_id`
    std::uintptr_t compile_id = 0;                          // 0: nothing registered
    std::vector<orvane::mlx::Array> state;
    std::vector<orvane::mlx::Array> initial_state;  // the state file's, for a restart
    std::int32_t num_negative_inputs = 0;
    std::int32_t output_offset = 1;  // index of the first state array among the outputs
    std::int32_t random_state = -1;  // index of the state array that seeding fills (−1: none)
};

namespace orvane::mlx::bridge {

inline constexpr int tokenSlots = 141;
inline constexpr int styleSlots = 12;
inline constexpr int pitchSlots = 128;
inline constexpr int drumSlot = 140;
inline constexpr std::int32_t maskToken = 6;  // no information in the slot
inline constexpr std::int32_t tokenBase = 7;  // real token values start here
inline constexpr int frameSamples = 1920;     // per channel

// One frame's conditioning, as the frame function receives it.
struct FrameRequest {
    const std::int32_t* styleTokens = nullptr;
    std::int32_t maskedTailLevels = 0;
    const std::int32_t* notes = nullptr;
    std::int32_t drumless = 0;
    float temperature = 1.0f;
    std::int32_t topK = 0;
    float cfgMusiccoca = 0.0f;
    float cfgNotes = 0.0f;
    float cfgDrums = 0.0f;
    float* out = nullptr;  // 3,840 interleaved floats, or null
};

// The 141-slot token vector of a frame.
std::vector<std::int32_t> encodeTokens(const FrameRequest& request);
// Fills `state` (any element type) with a splitmix64 stream from `seed`; never all zeros.
void fillFromSeed(Array& state, std::uint64_t seed);
// The step's input list, in the export's order.
std::vector<Array> buildInputs(const orvane_mlx_engine& engine, const FrameRequest& request);

}  // namespace orvane::mlx::bridge
