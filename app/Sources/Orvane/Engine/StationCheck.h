#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Engine/PromptEncoder.h"
#include "Stations/StationSpec.h"

namespace orvane {

// What a station file will do once loaded: how the prompt encoder reads each anchor's prompt
// (the features, the words that set them, the words it did not understand) and warnings
// about the parts that cannot work as written. The loader itself forgives almost anything,
// so this is where a user learns that an edit does nothing.
//
// Threads: any; a plain value.
struct StationCheck {
    struct AnchorReading {
        std::string id;
        std::string prompt;  // with the station's style suffix, as it is encoded
        PromptEncoder::Reading reading;
    };

    StationSpec spec;
    std::vector<AnchorReading> anchors;  // in file order, each id once
    std::vector<std::string> warnings;

    // Loads and checks one file. Throws the loader's orvane::Error when it does not load.
    static StationCheck of(const std::filesystem::path& file);
};

}  // namespace orvane
