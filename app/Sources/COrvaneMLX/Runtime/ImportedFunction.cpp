/*
 * Turns a safetensors file into a runnable kernel and writes such files. Both import_function
 * overloads look at the opening bytes, parse the file and meet in fromFile, which checks format,
 * version and kernel name in that order before the registered factory builds the kernel from
 * metadata and tensors. save_function writes the same keys that fromFile checks.
 */
#include "COrvaneMLX/Runtime/ImportedFunction.h"

#include <unistd.h>

#include "COrvaneMLX/Runtime/RuntimeErrors.h"
#include "OrvaneBase/RegularFile.h"
#include "OrvaneBase/Error.h"

namespace orvane::mlx {

namespace {

[[noreturn]] void notOurs(const std::string& source) {
    throw Error(errors::stepFunction, 1,
                "“" + source + "” is not an Orvane step function: this build runs Orvane step functions, not MLX exports");
}

// A safetensors file starts with its 8-byte header length and then the JSON header's brace;
// anything else (an MLX export among them) is a foreign file, not a damaged one of ours.
bool looksLikeSafetensors(const std::uint8_t* bytes, std::size_t size) { return size > 8 && bytes[8] == '{'; }

// Null means the key is absent, which callers can tell from an empty value. The pointer leads into
// `metadata` and is good only while that map keeps the entry.
const std::string* findSetting(const Metadata& metadata, const char* key) {
    auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : &it->second;
}

}  // namespace

ImportedFunction ImportedFunction::fromFile(const SafetensorsFile& file, const std::string& source) {
    const std::string* format = findSetting(file.metadata, stepfn::formatKey);
    // Checked before the version, so an ordinary safetensors file is reported as foreign and not
    // as a wrong version.
    if (format == nullptr || *format != stepfn::formatValue) notOurs(source);
    const std::string* version = findSetting(file.metadata, stepfn::versionKey);
    if (version == nullptr || *version != stepfn::versionValue) {
        throw Error(errors::stepFunction, 2,
                    "The step function “" + source + "” has format version “" + (version ? *version : "") +
                        "”; this build reads version " + stepfn::versionValue);
    }
    const std::string* kernel = findSetting(file.metadata, stepfn::kernelKey);
    if (kernel == nullptr || kernel->empty()) {
        throw Error(errors::stepFunction, 3, "The step function “" + source + "” names no kernel");
    }
    const KernelFactory* factory = findKernel(*kernel);
    if (factory == nullptr) {
        throw Error(errors::stepFunction, 3,
                    "The step function “" + source + "” needs the kernel “" + *kernel + "”, which this build does not have");
    }

    ImportedFunction function;
    function.kernelName_ = *kernel;
    function.metadata_ = file.metadata;
    // A factory does not know which file it is loading, so its exception is wrapped in one that
    // names file and kernel and keeps the original text.
    try {
        function.kernel_ = (*factory)(file.metadata, file.tensors);
    } catch (const std::exception& e) {
        throw Error(errors::stepFunction, 4,
                    "Cannot load the step function “" + source + "” (kernel “" + *kernel + "”): " + e.what());
    }
    // operator() calls the kernel without a null check, so a factory that returns null has to be
    // refused here.
    if (!function.kernel_) {
        throw Error(errors::stepFunction, 4, "The kernel “" + *kernel + "” built nothing from “" + source + "”");
    }
    return function;
}

ImportedFunction import_function(std::shared_ptr<const void> storage, const std::uint8_t* bytes, std::size_t size,
                                 const std::string& source) {
    // Runs before the parser so that a foreign file gets the step-function message instead of a
    // complaint about its header.
    if (!looksLikeSafetensors(bytes, size)) notOurs(source);
    return ImportedFunction::fromFile(parse_safetensors(std::move(storage), bytes, size, source), source);
}

ImportedFunction import_function(const std::filesystem::path& path) {
    std::size_t size = 0;
    FileHandle fd = openRegularFile(path, &size);
    // Nine bytes cover the 8-byte header length and the brace after it; a shorter file is turned
    // away as foreign.
    std::uint8_t start[9] = {};
    if (size < sizeof start || ::pread(fd.get(), start, sizeof start, 0) != static_cast<ssize_t>(sizeof start) ||
        !looksLikeSafetensors(start, sizeof start)) {
        notOurs(path.string());
    }
    return ImportedFunction::fromFile(load_safetensors(path), path.string());
}

void save_function(const std::filesystem::path& path, const std::string& kernel, const Metadata& settings,
                   const TensorMap& weights) {
    Metadata metadata = settings;
    // insert_or_assign lets these three keys win over settings of the same name, so the file
    // passes the checks in fromFile.
    metadata.insert_or_assign(stepfn::formatKey, std::string(stepfn::formatValue));
    metadata.insert_or_assign(stepfn::versionKey, std::string(stepfn::versionValue));
    metadata.insert_or_assign(stepfn::kernelKey, kernel);
    save_safetensors(path, weights, metadata);
}

}  // namespace orvane::mlx
