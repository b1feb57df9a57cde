#pragma once

#include <array>
#include <memory>
#include <vector>

#include "COrvaneMLX/Kernels/Composer/Composer.h"
#include "COrvaneMLX/Kernels/Composer/DcBlocker.h"
#include "COrvaneMLX/Kernels/Composer/FluidRenderer.h"
#include "COrvaneMLX/Kernels/Composer/StereoImage.h"
#include "COrvaneMLX/Kernels/Composer/StyleTable.h"
#include "COrvaneMLX/Kernels/Composer/TextureGenerator.h"
#include "COrvaneMLX/Kernels/Composer/ToneShaper.h"
#include "COrvaneMLX/Runtime/Kernel.h"

namespace orvane::mlx::composer {

inline constexpr const char* composerKernelName = "orvane.composer.v1";

// Names of the composer's weights and settings in its function file.
namespace composerFile {
inline constexpr const char* soundFont = "soundfont";      // uint8 [n]: a General MIDI SoundFont
inline constexpr const char* styleTable = "style_table";   // float32 [6, 1024, 19]
inline constexpr const char* variant = "variant";          // "small" or "base"
inline constexpr const char* polyphony = "polyphony";      // voices of the synthesiser
inline constexpr const char* tokenOutput = "token_output"; // "true": notes played as second output
inline constexpr int stateCount = 4;
}  // namespace composerFile

// The composer as a step function: one frame of conditioning in, 40 ms of stereo audio and
// the next state out. The renderer follows the state: a state that does not continue the
// last step's output is rendered from silence.
class ComposerKernel : public Kernel {
public:
    static constexpr int frames = Composer::blockFrames;
    static constexpr int tokenSlots = 141;
    static constexpr int playedNotesShown = 16;

    ComposerKernel(const Metadata& metadata, const TensorMap& weights);

    std::vector<Array> step(const std::vector<Array>& inputs) override;

    // The state a fresh stream starts from (what the exporter writes as state_0 …).
    static std::vector<Array> initialState();

private:
    struct Outputs {
        Array audio;
        Array notes;
        std::array<Array, composerFile::stateCount> state;
    };

    FrameConditioning readConditioning(const std::vector<Array>& inputs, std::size_t negatives) const;
    void readState(const std::vector<Array>& inputs, std::size_t first);
    bool continuesLastStep() const;
    void startFromSilence();
    Outputs& nextOutputs(const std::vector<Array>& inputs, std::size_t first);
    void writeNotes(Array& notes) const;
    void levelAudio(float* left, float* right);
    void limitAudio(float* left, float* right);

    Array soundFontWeight_;
    Array styleWeight_;
    StyleTable styleTable_;
    Composer composer_;
    std::unique_ptr<FluidRenderer> makeRenderer() const;

    std::unique_ptr<FluidRenderer> renderer_;
    TextureGenerator textures_;
    StereoImage image_;
    DcBlocker dcLeft_, dcRight_;
    ToneShaper tone_;
    bool tokenOutput_ = false;
    int polyphony_ = 96;

    ComposerState state_;
    MidiEventList events_;
    std::array<Outputs, 2> outputs_;
    int lastOutput_ = -1;
    RandomState lastRandom_;
    std::int32_t lastStep_ = -1;
    float limiterGain_ = 1.0f;
    float levelPower_ = -1.0f;  // smoothed mean power of the music (−1: none yet)
    float levelGain_ = 1.0f;
    int levelBlocks_ = 0;
};

}  // namespace orvane::mlx::composer
