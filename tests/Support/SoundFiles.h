#pragma once

#include <filesystem>
#include <vector>

namespace orvane::test {

// An audio file as libsndfile reads it: its container and sample format, and the samples.
struct SoundFile {
    int format = 0;  // SF_FORMAT_* (container | sample type); 0 when the file does not open
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;  // interleaved
};

SoundFile readSoundFile(const std::filesystem::path& path);

}  // namespace orvane::test
