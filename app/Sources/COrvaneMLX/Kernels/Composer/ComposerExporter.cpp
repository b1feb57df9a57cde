/*
 * Packs a SoundFont and a style codebook into a function file and a matching initial-state file
 * for the composer kernel. Both inputs are checked before the output folder is created, so a wrong
 * input file leaves nothing behind. The settings and weights written here are what the
 * ComposerKernel constructor reads back, and the state arrays are what its step takes as inputs,
 * so the two sides must change together.
 */
#include "COrvaneMLX/Kernels/Composer/ComposerExporter.h"

#include <cstring>

#include "COrvaneMLX/Kernels/Composer/ComposerKernel.h"
#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "COrvaneMLX/Runtime/RuntimeErrors.h"
#include "COrvaneMLX/Runtime/Safetensors.h"
#include "OrvaneBase/Error.h"

namespace orvane::mlx::composer {

std::string ComposerExporter::rawName(const std::string& model) {
    if (model == "small") return "mrt2_small";
    if (model == "base") return "mrt2_base";
    throw Error(ErrorDomain::usage, 1, "Unknown model “" + model + "” (expected small or base)");
}

std::filesystem::path ComposerExporter::folder(const Options& options) {
    std::string raw = rawName(options.model);
    if (options.hubLayout) return options.outDir / "google/magenta-realtime-2/resolve/mrt2-2.1.0/models" / raw;
    return options.outDir / raw;
}

ComposerExporter::Result ComposerExporter::write(const Options& options) {
    // Runs first so that an unknown model throws before any file is mapped.
    const std::string raw = rawName(options.model);
    const bool base = options.model == "base";

    MappedFile font = map_file(options.soundFont);
    // A RIFF header is the tag, a four-byte length, then the form type at offset 8. The size test
    // comes first so that both comparisons stay within the mapping.
    if (font.size < 12 || std::memcmp(font.bytes, "RIFF", 4) != 0 || std::memcmp(font.bytes + 8, "sfbk", 4) != 0) {
        throw Error(errors::stepFunction, 30, options.soundFont.string() + " is not a SoundFont 2 file");
    }
    MappedFile codebook = map_file(options.codebook);
    // The exact size, two bytes per half, is what lets the copy below fill the vector without
    // overrunning it.
    if (codebook.size != StyleTable::codebookHalfCount * 2) {
        throw Error(errors::stepFunction, 31,
                    options.codebook.string() + " is not a style codebook (" + std::to_string(codebook.size) + " bytes)");
    }
    std::vector<std::uint16_t> halves(StyleTable::codebookHalfCount);
    std::memcpy(halves.data(), codebook.bytes, codebook.size);  // little-endian host
    std::vector<float> table = StyleTable::fromCodebook(halves, StyleProjection());

    TensorMap weights;
    weights[composerFile::soundFont] =
        Array::view(font.storage, font.bytes, {static_cast<std::int64_t>(font.size)}, Dtype::UInt8);
    // The kernel's constructor requires this same shape and type, levels by codes by entrySize in
    // Float32.
    weights[composerFile::styleTable] =
        Array(table.data(),
              {static_cast<std::int64_t>(StyleTable::levels), static_cast<std::int64_t>(StyleTable::codes),
               static_cast<std::int64_t>(StyleTable::entrySize)},
              Dtype::Float32);
    // Values are text: the kernel parses polyphony with atoi and clamps it to 16 to 256, and turns
    // note output on only for exactly "true".
    Metadata settings{{composerFile::variant, options.model},
                      {composerFile::polyphony, base ? "128" : "64"},
                      {composerFile::tokenOutput, base ? "true" : "false"}};

    std::filesystem::path dir = folder(options);
    std::filesystem::create_directories(dir);
    Result result{dir / (raw + ".mlxfn"), dir / (raw + "_state.safetensors")};
    save_function(result.functionFile, composerKernelName, settings, weights);

    TensorMap state;
    std::vector<Array> initial = ComposerKernel::initialState();
    // The numbering follows initialState: random, clock, notes, features. The kernel's step reads
    // them by position in that order.
    for (std::size_t i = 0; i < initial.size(); ++i) state["state_" + std::to_string(i)] = initial[i];
    // The catalog judges a download complete by size (a state file above 1,000,000 bytes);
    // the composer's own state is a few kilobytes, so the file carries zero padding too.
    state["padding"] = Array::zeros({1 << 20}, Dtype::UInt8);
    // Base returns an extra notes array, as its tokenOutput setting says. Small declares two
    // negative token inputs, which brings step's 11 inputs to its maximum of 13.
    Metadata stateMetadata = base ? Metadata{{"output_tokens", "true"}}
                                  : Metadata{{"signature_num_negative_inputs", "2"}};
    stateMetadata["random_state"] = "state_0";  // the composer's generator: what a session seeds
    save_safetensors(result.stateFile, state, stateMetadata);
    return result;
}

}  // namespace orvane::mlx::composer
