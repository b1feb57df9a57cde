/*
 * Turns a textual description, taken from the environment or passed in, into a newly created sink
 * that the caller owns and still has to start.
 */
#include "Audio/AudioSink.h"

#include <cstdlib>

#include "Audio/NullSink.h"
#include "Audio/PulseAudioSink.h"
#include "Audio/WavFileSink.h"

namespace orvane {

std::unique_ptr<AudioSink> AudioSink::fromEnvironment() {
    const char* value = std::getenv("ORVANE_AUDIO_SINK");
    return fromDescription(value != nullptr ? value : "");
}

std::unique_ptr<AudioSink> AudioSink::fromDescription(const std::string& description) {
    if (description.empty() || description == "pulse") return std::make_unique<PulseAudioSink>();
    if (description == "null") return std::make_unique<NullSink>();
    const std::string filePrefix = "file:";
    // A bare "file:" with no path fails the size check and ends in the error below, while
    // "file:a.wav" yields the path "a.wav".
    if (description.starts_with(filePrefix) && description.size() > filePrefix.size()) {
        return std::make_unique<WavFileSink>(description.substr(filePrefix.size()));
    }
    throw Error(ErrorDomain::audioOutputEngine, 3,
                "Unknown audio sink “" + description + "” in ORVANE_AUDIO_SINK (use pulse, null or file:PATH)");
}

}  // namespace orvane
