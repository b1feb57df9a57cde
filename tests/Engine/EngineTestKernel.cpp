/*
 * Lets tests run the engine on a small fake model whose calls they can inspect. writeProbeModel
 * saves a function file that carries the kernel's name and settings; importing it builds a
 * ProbeKernel from those settings through the registration below. Each step takes its position
 * from the counter in its last input, records the inputs in the shared EngineProbe and returns
 * audio plus the counter raised by one, which the caller must feed back on the next step. Tests
 * read the recordings through EngineProbe, whose mutex lets them do so while another thread is
 * stepping.
 */
#include "EngineTestKernel.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/Kernel.h"
#include "COrvaneMLX/Runtime/Safetensors.h"

namespace orvane::test {

namespace {

using mlx::Array;
using mlx::Dtype;

constexpr const char* kernelName = "orvane.test.engine-probe";

// A missing key gives the fallback. A value that doesn't start with a number makes std::stoi
// throw, and from the constructor that aborts the kernel's creation.
int setting(const mlx::Metadata& metadata, const char* key, int fallback) {
    auto it = metadata.find(key);
    return it == metadata.end() ? fallback : std::stoi(it->second);
}

class ProbeKernel final : public mlx::Kernel {
public:
    explicit ProbeKernel(const mlx::Metadata& metadata)
        : stepMs_(setting(metadata, "step_ms", 0)),
          failAt_(setting(metadata, "fail_at", -1)),
          stallAt_(setting(metadata, "stall_at", -1)),
          stallMs_(setting(metadata, "stall_ms", 300)),
          pitchFromStyle_(setting(metadata, "pitch_from_style", 0) != 0) {
        int loadMs = setting(metadata, "load_ms", 0);
        if (loadMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(loadMs));
        // Counted last: a constructor that throws runs no destructor, so an earlier increment
        // would never be taken back if a setting failed to parse.
        EngineProbe::shared().liveKernels_ += 1;
    }
    ~ProbeKernel() override { EngineProbe::shared().liveKernels_ -= 1; }

    // Inputs: tokens, temperature, top_k, three guidance weights, the [1, 12] array of an
    // export without negative inputs, then the state (one int32 counter).
    std::vector<Array> step(const std::vector<Array>& inputs) override {
        if (inputs.size() != 8) throw std::runtime_error("probe expects 8 inputs");
        const std::int32_t counter = inputs[7].data<std::int32_t>()[0];
        // Uses >= so that every later step fails too, not just one. The throw comes before
        // record(), so a failed step leaves no trace in the probe.
        if (failAt_ >= 0 && counter >= failAt_) {
            throw std::runtime_error("probe failed at step " + std::to_string(counter));
        }
        if (stepMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stepMs_));
        // Equality stalls just the step holding that counter; the default of -1 can't match a
        // counter that starts at 0.
        if (counter == stallAt_) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs_));

        EngineProbe::Frame frame;
        // The token input must hold at least 141 int32 values, the size of Frame::tokens.
        std::copy_n(inputs[0].data<std::int32_t>(), 141, frame.tokens.begin());
        frame.temperature = inputs[1].data<float>()[0];
        frame.topK = inputs[2].data<std::int32_t>()[0];
        frame.cfgMusiccoca = inputs[3].data<float>()[0];
        frame.cfgNotes = inputs[4].data<float>()[0];
        frame.cfgDrums = inputs[5].data<float>()[0];
        frame.counter = counter;
        EngineProbe::shared().record(frame);

        // Planar stereo: the left channel fills samples 0 to 1919 and the right one 1920 to 3839,
        // both with the same signal.
        Array audio = Array::zeros({2, 1920}, Dtype::Float32);
        float* samples = audio.mutableData<float>();
        // With pitch_from_style the pitch follows the style (110 Hz × (code + 1)), so the style
        // of any stretch of audio can be heard back; a new pitch starts at its peak, so a
        // seam that is not faded is a step.
        const double hz = 110.0 * (frame.tokens[0] + 1);
        if (pitchFromStyle_ && hz != lastHz_) {
            phase_ = 0.25;
            lastHz_ = hz;
        }
        for (int i = 0; i < 1920; ++i) {
            // The time comes from the counter, so successive steps join up without stored phase:
            // step 1 starts at sample 1920, where step 0 ended.
            float v = 0.1f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(counter * 1920 + i) / 48000.0f);
            if (pitchFromStyle_) {
                v = static_cast<float>(0.1 * std::sin(2.0 * 3.14159265358979 * phase_));
                // The phase must carry over between steps, because a step rarely holds whole
                // periods: 110 Hz over 1920 samples is 4.4 turns. Wrapping at 1 keeps the value
                // small and its precision constant.
                phase_ = std::fmod(phase_ + hz / 48000.0, 1.0);
            }
            samples[i] = v;
            samples[1920 + i] = v;
        }
        std::int32_t next = counter + 1;
        return {audio, Array(&next, {1}, Dtype::Int32)};
    }

private:
    int stepMs_;
    int failAt_;
    int stallAt_;
    int stallMs_;
    bool pitchFromStyle_;
    // Kept in the object and not in the returned state, so restoring an earlier state doesn't
    // rewind it.
    double phase_ = 0;  // in turns
    double lastHz_ = 0;
};

}  // namespace

ORVANE_REGISTER_KERNEL(engineProbe, kernelName, [](const mlx::Metadata& metadata, const mlx::TensorMap&) {
    return std::unique_ptr<mlx::Kernel>(new ProbeKernel(metadata));
})

EngineProbe& EngineProbe::shared() {
    static EngineProbe probe;
    return probe;
}

// Leaves liveKernels_ alone, since it counts objects that may still exist and will decrement it
// when destroyed.
void EngineProbe::reset() {
    std::lock_guard guard(mutex_);
    last_ = {};
    first_ = {};
    styleCodes_.clear();
    steps_ = 0;
}

EngineProbe::Frame EngineProbe::lastFrame() const {
    std::lock_guard guard(mutex_);
    return last_;
}

EngineProbe::Frame EngineProbe::firstFrame() const {
    std::lock_guard guard(mutex_);
    return first_;
}

std::vector<std::int32_t> EngineProbe::styleCodes() const {
    std::lock_guard guard(mutex_);
    return styleCodes_;
}

void EngineProbe::record(const Frame& frame) {
    std::lock_guard guard(mutex_);
    last_ = frame;
    if (frame.counter == 0) first_ = frame;
    styleCodes_.push_back(frame.tokens[0]);
    steps_ += 1;
}

ProbeModel writeProbeModel(const std::filesystem::path& dir, const std::map<std::string, std::string>& settings,
                           const std::string& name) {
    std::filesystem::create_directories(dir);
    ProbeModel model{dir / (name + ".mlxfn"), dir / (name + "_state.safetensors")};
    float weight = 1;
    // The probe ignores its tensors; this one just gives the file some content.
    mlx::save_function(model.mlxfn, kernelName, settings, {{"unused", Array(&weight, {1}, Dtype::Float32)}});
    std::int32_t zero = 0;
    mlx::save_safetensors(model.state, {{"state_0", Array(&zero, {1}, Dtype::Int32)}},
                          {{"signature_num_negative_inputs", "0"}});
    return model;
}

}  // namespace orvane::test
