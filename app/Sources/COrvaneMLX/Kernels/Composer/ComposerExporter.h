#pragma once

#include <filesystem>
#include <string>

namespace orvane::mlx::composer {

// Writes the composer as the two model files of the catalog: "<raw>.mlxfn" (the kernel's
// settings, its style table computed from the codebook, and the SoundFont) and
// "<raw>_state.safetensors" (the initial state and the signature metadata).
struct ComposerExporter {
    struct Options {
        std::string model;                  // "small" or "base"
        std::filesystem::path outDir;
        bool hubLayout = false;             // the model hub's folder layout under outDir
        std::filesystem::path soundFont;    // a General MIDI SoundFont (.sf2)
        std::filesystem::path codebook;     // "musiccoca_rvq6.f16"
    };
    struct Result {
        std::filesystem::path functionFile;
        std::filesystem::path stateFile;
    };

    static constexpr const char* defaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

    // "mrt2_small" / "mrt2_base"; throws orvane::Error ("Usage") for any other model.
    static std::string rawName(const std::string& model);
    // Where the files go: outDir/<raw>/ or, for the hub, outDir/google/…/models/<raw>/.
    static std::filesystem::path folder(const Options& options);

    static Result write(const Options& options);
};

}  // namespace orvane::mlx::composer
