#pragma once

// Error domains of the array runtime. Failures are orvane::Error with one of these domains
// (file access keeps the project's "FileSystem" domain); the bridge passes the description on.
namespace orvane::mlx::errors {
inline constexpr const char* safetensors = "Safetensors";    // a malformed tensor file
inline constexpr const char* stepFunction = "StepFunction";  // a function file this build cannot run
inline constexpr const char* runtime = "ArrayRuntime";       // misuse of arrays or compiled functions
}  // namespace orvane::mlx::errors
