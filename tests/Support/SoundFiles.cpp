/*
 * Loads a whole audio file as interleaved floats through libsndfile; a file that does not open
 * gives a default SoundFile.
 */
#include "Support/SoundFiles.h"

#include <sndfile.h>

namespace orvane::test {

SoundFile readSoundFile(const std::filesystem::path& path) {
    SoundFile sound;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return sound;
    sound.format = info.format;
    sound.channels = info.channels;
    sound.sampleRate = info.samplerate;
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    // Trims the vector to the frames really decoded, which can be fewer than the header announces.
    sound.samples.resize(static_cast<std::size_t>(sf_readf_float(file, sound.samples.data(), info.frames) * info.channels));
    sf_close(file);
    return sound;
}

}  // namespace orvane::test
