#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The fuzz input as a real file, for readers that take a path: one per process in /dev/shm
// (memory, not disk), rewritten for every input.
namespace orvane::fuzz {

inline std::filesystem::path inputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    static const std::filesystem::path path =
        std::filesystem::path("/dev/shm") / ("orvane-fuzz-" + std::to_string(::getpid()) + extension);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (size > 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

}  // namespace orvane::fuzz
