// Counts heap allocations made by the composer's step: it runs 25 times a second on the
// generation thread, so its own work must come from storage it made at load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "Support/TestSupport.h"

namespace {
// Replaces the program's global allocation functions with ones that raise a shared counter, then
// runs two imported models for 250 frames and reads the counter on both sides of the call. What
// the call allocates is held against the number of blocks its returned list needs. The state
// arrays in one result are copied into the inputs of the next call, outside the measured span, so
// the model runs as one continuous stream.
std::atomic<long> allocationCount{0};
}

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null without having failed, so an empty request asks for one byte and
    // null can be read as out of memory.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
// The form the standard library asks for temporary buffers (std::stable_sort among them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Memory from the forms above comes from malloc, so every delete form must hand it to free.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

using mlx::Array;
using mlx::Dtype;

TEST(ComposerAllocation, StepAllocatesOnlyWhatItHandsOut) {
    for (const char* raw : {"mrt2_small", "mrt2_base"}) {
        SCOPED_TRACE(raw);
        const auto dir = test::binaryDir() / "models" / raw;
        mlx::ImportedFunction fn = mlx::import_function(dir / (std::string(raw) + ".mlxfn"));
        mlx::SafetensorsFile stateFile = mlx::load_safetensors(dir / (std::string(raw) + "_state.safetensors"));
        std::vector<Array> state;
        for (int i = 0; i < 4; ++i) state.push_back(stateFile.tensors.at("state_" + std::to_string(i)));

        std::vector<std::int32_t> tokens(141, 6);
        const std::int32_t style[6] = {3, 40, 200, 7, 9, 11};
        for (int i = 0; i < 6; ++i) tokens[static_cast<std::size_t>(i)] = style[i] + 7;
        for (int p = 0; p < 128; ++p) {
            const int pc = p % 12;
            const bool outside = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
            tokens[static_cast<std::size_t>(12 + p)] = outside ? 7 : (p == 48 || p == 55 || p == 60 || p == 64) ? 10 : 6;
        }
        std::vector<std::int32_t> noStyle = tokens, noPitch = tokens;
        std::fill(noStyle.begin(), noStyle.begin() + 12, 6);
        std::fill(noPitch.begin() + 12, noPitch.begin() + 140, 6);
        std::vector<Array> inputs{Array(tokens.data(), {1, 1, 141}, Dtype::Int32),  Array::full(0.94f, {1}, Dtype::Float32),
                                  Array::full(26, {1}, Dtype::Int32),                Array::full(3.8f, {1}, Dtype::Float32),
                                  Array::full(1.8f, {1}, Dtype::Float32),            Array::full(4.0f, {1}, Dtype::Float32),
                                  Array(noStyle.data(), {1, 1, 141}, Dtype::Int32), Array(noPitch.data(), {1, 1, 141}, Dtype::Int32),
                                  Array::zeros({1, 0, 12}, Dtype::Int32)};
        const std::size_t firstState = inputs.size();
        inputs.insert(inputs.end(), state.begin(), state.end());
        const std::size_t outputsBeforeState = std::string(raw) == "mrt2_base" ? 2 : 1;

        constexpr int steps = 250;  // ten seconds: chords, phrases, drums and releases
        // A channel's first note selects its instrument, which loads the instrument's samples
        // once; thirty seconds of these tokens play every channel they use. From then on a
        // step allocates only what it hands out.
        for (int f = 0; f < 3 * steps; ++f) {
            std::vector<Array> out = fn(inputs);
            std::copy(out.begin() + static_cast<long>(outputsBeforeState), out.end(),
                      inputs.begin() + static_cast<long>(firstState));
        }
        long allocations = 0;
        long handedOut = 0;  // the output list, and each array's shape as it is copied into it
        for (int f = 0; f < steps; ++f) {
            const long before = allocationCount.load();
            std::vector<Array> out = fn(inputs);
            allocations += allocationCount.load() - before;
            handedOut += 1 + static_cast<long>(out.size());
            std::copy(out.begin() + static_cast<long>(outputsBeforeState), out.end(),
                      inputs.begin() + static_cast<long>(firstState));
        }
        EXPECT_LE(allocations, handedOut) << "the step's own work allocates";
    }
}

}  // namespace
}  // namespace orvane
