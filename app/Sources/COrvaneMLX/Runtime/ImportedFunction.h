#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "COrvaneMLX/Runtime/Kernel.h"
#include "COrvaneMLX/Runtime/Safetensors.h"

namespace orvane::mlx {

// Metadata keys and values of a step-function file: a safetensors file whose metadata names
// the kernel and its settings and whose tensors are the kernel's weights.
namespace stepfn {
inline constexpr const char* formatKey = "format";
inline constexpr const char* formatValue = "orvane-stepfn";
inline constexpr const char* versionKey = "format_version";
inline constexpr const char* versionValue = "1";
inline constexpr const char* kernelKey = "kernel";
}  // namespace stepfn

// A step function read from its file: the registered kernel it names, built from the file's
// settings and weights. Copies share the kernel.
class ImportedFunction {
public:
    // Checks an already parsed function file and builds its kernel; `source` names it in messages.
    static ImportedFunction fromFile(const SafetensorsFile& file, const std::string& source);

    std::vector<Array> operator()(const std::vector<Array>& inputs) const { return kernel_->step(inputs); }

    const std::string& kernelName() const { return kernelName_; }
    const Metadata& metadata() const { return metadata_; }

private:
    std::shared_ptr<Kernel> kernel_;
    std::string kernelName_;
    Metadata metadata_;
};

// Reads and checks a step-function file. A foreign file (an MLX export, anything not in this
// format), a damaged one, an unknown kernel or missing weights throw orvane::Error saying so.
ImportedFunction import_function(const std::filesystem::path& path);
// The same for a file already in memory (`bytes` inside `storage`).
ImportedFunction import_function(std::shared_ptr<const void> storage, const std::uint8_t* bytes, std::size_t size,
                                 const std::string& source);

// Writes a step-function file: `settings` (kernel settings as text) plus the format keys and
// the kernel name as metadata, `weights` as tensors.
void save_function(const std::filesystem::path& path, const std::string& kernel, const Metadata& settings,
                   const TensorMap& weights);

}  // namespace orvane::mlx
