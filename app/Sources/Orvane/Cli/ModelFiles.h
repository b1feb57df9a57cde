#pragma once

#include <filesystem>

#include "Cli/Arguments.h"
#include "Models/MoodModelID.h"
#include "Shell/AppRuntime.h"

namespace orvane::cli {

// The model a command runs and its two files.
struct ModelFiles {
    MoodModelID model = MoodModelID::small;
    std::filesystem::path mlxfn;
    std::filesystem::path state;
};

// --model small|base (default small) names the catalog's model, whose files lie in the
// models folder; --mlxfn and --state together replace those files (the model id still sets
// the sampling adjustments). Throws a usage error for a bad option and "Model file not
// found" when a file is missing.
ModelFiles modelFiles(const Arguments& args, const AppRuntime& runtime);

}  // namespace orvane::cli
