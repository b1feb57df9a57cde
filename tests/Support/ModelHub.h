#pragma once

#include <filesystem>
#include <string>

#include "Models/ModelManifest.h"
#include "Models/MoodModelID.h"
#include "Support/TestHttpServer.h"

namespace orvane::test {

// The manifest a hub would publish for `model` when its two files are the test server's
// pattern bodies of these sizes (the bodies are written under `scratch` to be measured).
inline std::string patternManifest(const std::filesystem::path& scratch, MoodModelID model, std::int64_t stateSize,
                                   std::int64_t mlxfnSize) {
    const auto state = scratch / model.stateFileName();
    const auto mlxfn = scratch / model.mlxfnFileName();
    TestHttpServer::writePatternFile(state, stateSize);
    TestHttpServer::writePatternFile(mlxfn, mlxfnSize);
    return ModelManifest::describe({{model.stateFileName(), state}, {model.mlxfnFileName(), mlxfn}}).toJson();
}

// The path of a model file below the hub's base address, with its leading slash.
// (Built by appending: GCC 12 warns wrongly about "/" + string.)
inline std::string hubPath(MoodModelID model, const std::string& file) {
    std::string path(1, '/');
    path += model.remotePath(file);
    return path;
}

}  // namespace orvane::test
