#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <fluidsynth.h>

namespace orvane::mlx::composer {

// Lets FluidSynth read a SoundFont that lies in memory (a weight tensor over the mapped
// function file). Each loader publishes its bytes under a private name; FluidSynth's file
// callbacks open that name and read straight from the bytes, also later when dynamic sample
// loading fetches the samples of a newly selected preset. What a load read goes back to the
// system when FluidSynth closes the file (it keeps its own copy). The bytes must outlive the synth.
class SoundFontMemoryLoader {
public:
    explicit SoundFontMemoryLoader(std::span<const std::uint8_t> bytes);
    ~SoundFontMemoryLoader();
    SoundFontMemoryLoader(const SoundFontMemoryLoader&) = delete;
    SoundFontMemoryLoader& operator=(const SoundFontMemoryLoader&) = delete;

    // A SoundFont loader for `synth` (which takes ownership when it is added to it).
    fluid_sfloader_t* makeLoader(fluid_settings_t* settings) const;
    // The name to pass to fluid_synth_sfload.
    const std::string& name() const { return name_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::string name_;
};

}  // namespace orvane::mlx::composer
