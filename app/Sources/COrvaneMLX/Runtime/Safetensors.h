#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "COrvaneMLX/Runtime/Kernel.h"

namespace orvane::mlx {

// The tensors of a safetensors file by name, and its text metadata ("__metadata__").
struct SafetensorsFile {
    TensorMap tensors;
    Metadata metadata;
};

// A whole file mapped read-only; `storage` keeps the mapping alive (an empty file maps nothing).
struct MappedFile {
    std::shared_ptr<const void> storage;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};
// Throws orvane::Error ("FileSystem") when the path is missing, unreadable or not a regular file.
MappedFile map_file(const std::filesystem::path& path);

// Reads and checks the file. Tensors up to 16 MiB are read into memory of their own; larger
// ones view a mapping of the file (which lives as long as any of them does) and are read
// through copy_from_mapping. A malformed file, or one that shrinks while it is read, throws
// orvane::Error in the "Safetensors" domain saying what is wrong; an unreadable one, or a
// path that is not a regular file (a FIFO never blocks the open), in the "FileSystem" domain.
SafetensorsFile load_safetensors(const std::filesystem::path& path);

// The same for a file already in memory: `bytes` (of `size`) lie inside `storage`, which the
// tensors keep alive. `source` names the file in messages.
SafetensorsFile parse_safetensors(std::shared_ptr<const void> storage, const std::uint8_t* bytes, std::size_t size,
                                  const std::string& source);

// Writes `tensors` and `metadata` as a safetensors file. Each tensor's bytes go straight from
// its array to the file; every tensor starts aligned to its element size. The file appears
// complete or not at all (written beside it, then renamed). Throws orvane::Error.
void save_safetensors(const std::filesystem::path& path, const TensorMap& tensors, const Metadata& metadata = {});

}  // namespace orvane::mlx
