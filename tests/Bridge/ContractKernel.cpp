/*
 * Implements a kernel whose outputs can be predicted from its inputs and settings, so that tests
 * can check what the bridge sends and what it keeps. The factory builds an instance from the
 * function file's metadata, and each step records its inputs, fails if told to, and otherwise
 * returns audio, optional tokens and the next state. The record is global and guarded by one
 * mutex, so it outlives the engines and has to be reset between tests.
 */
#include "ContractKernel.h"

#include <stdexcept>

#include "COrvaneMLX/Runtime/KernelWeights.h"

namespace orvane::test {

using mlx::Array;
using mlx::Dtype;

namespace {

std::mutex recordMutex;
std::vector<std::vector<Array>> recorded;

// True only on an exact match; an absent key counts as not set.
bool setting(const mlx::Metadata& settings, const char* key, const char* value) {
    auto it = settings.find(key);
    return it != settings.end() && it->second == value;
}

std::unique_ptr<mlx::Kernel> makeContractKernel(const mlx::Metadata& settings, const mlx::TensorMap& weights) {
    if (setting(settings, "factory_throws", "true")) throw 7;
    if (auto it = settings.find("needs_weight"); it != settings.end()) mlx::requireWeight(weights, it->second);
    return std::make_unique<ContractKernel>(settings);
}

}  // namespace

ContractKernel::ContractKernel(const mlx::Metadata& settings) : settings_(settings) {}

std::vector<std::vector<Array>> ContractKernel::calls() {
    std::lock_guard lock(recordMutex);
    // Returned by value, so the caller can read the lists after the lock is released.
    return recorded;
}

void ContractKernel::reset() {
    std::lock_guard lock(recordMutex);
    recorded.clear();
}

std::size_t stateStart(const std::vector<Array>& inputs) {
    // Six inputs are fixed and the number of token inputs after them varies, so the marker array
    // is found by its shape. Token inputs are [1, 1, 141] and cannot match.
    for (std::size_t i = 6; i < inputs.size(); ++i) {
        const mlx::Shape& s = inputs[i].shape();
        if (s == mlx::Shape{1, 0, 12} || s == mlx::Shape{1, 12}) return i + 1;
    }
    throw std::runtime_error("no [1, 0, 12] or [1, 12] input");
}

void ContractKernel::fail() const {
    // The setting is looked up only here, so it has no effect until a step actually fails.
    if (setting(settings_, "failure", "silent")) throw std::runtime_error("");
    if (setting(settings_, "failure", "foreign")) throw 42;
    throw std::runtime_error("contract kernel failed on purpose");
}

Array ContractKernel::audio() const {
    std::size_t samples = 3840;
    if (auto it = settings_.find("audio_samples"); it != settings_.end()) samples = std::stoul(it->second);
    // Each channel gets half the elements: 3840 gives two rows of 1920, with the right row
    // starting at index half.
    const std::size_t half = samples / 2;
    if (setting(settings_, "audio", "I16")) {
        Array a = Array::zeros({2, static_cast<std::int64_t>(half)}, Dtype::Int16);
        for (std::size_t i = 0; i < half; ++i) {
            a.mutableData<std::int16_t>()[i] = 16384;
            a.mutableData<std::int16_t>()[half + i] = -8192;
        }
        return a;
    }
    if (setting(settings_, "audio", "F64")) {
        Array a = Array::zeros({2, static_cast<std::int64_t>(half)}, Dtype::Float64);
        for (std::size_t i = 0; i < half; ++i) {
            a.mutableData<double>()[i] = 0.25;
            a.mutableData<double>()[half + i] = -0.75;
        }
        return a;
    }
    Array a = Array::zeros({2, static_cast<std::int64_t>(half)}, Dtype::Float32);
    for (std::size_t i = 0; i < half; ++i) {
        a.mutableData<float>()[i] = static_cast<float>(i + 1) / 4096.0f;
        a.mutableData<float>()[half + i] = -static_cast<float>(i + 1) / 4096.0f;
    }
    return a;
}

std::vector<Array> ContractKernel::step(const std::vector<Array>& inputs) {
    {
        std::lock_guard lock(recordMutex);
        // Recorded before anything can throw, so failed steps appear in calls() too.
        recorded.push_back(inputs);
    }
    if (setting(settings_, "throw_always", "true") || inputs.at(1).data<float>()[0] < 0) fail();

    std::vector<Array> outputs{audio()};
    // Filled with 9 so that it differs from a counter if it is mistaken for state.
    if (setting(settings_, "token_output", "true")) outputs.push_back(Array::full(9, {1, 1, 141}, Dtype::Int32));
    if (setting(settings_, "drop_state", "true")) return outputs;
    const std::size_t start = stateStart(inputs);
    const std::int32_t counter = inputs.at(start).data<std::int32_t>()[0];
    outputs.push_back(Array::full(counter + 1, {1}, Dtype::Int32));
    // The + 1 skips the old counter, whose successor was just added; the remaining state arrays
    // follow in their order.
    outputs.insert(outputs.end(), inputs.begin() + static_cast<long>(start) + 1, inputs.end());
    return outputs;
}

}  // namespace orvane::test

ORVANE_REGISTER_KERNEL(contract, orvane::test::ContractKernel::name, orvane::test::makeContractKernel)
