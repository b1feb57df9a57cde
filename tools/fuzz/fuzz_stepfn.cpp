// Any byte string given to the function-file importer either yields a step function that
// runs, or fails with orvane::Error (foreign file, damaged file, unknown kernel, missing weights).
#include <cstring>
#include <memory>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "FuzzKernel.h"
#include "OrvaneBase/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(buffer.get(), data, size);
    try {
        orvane::mlx::ImportedFunction fn = orvane::mlx::import_function(buffer, buffer.get(), size, "fuzz.mlxfn");
        std::vector<orvane::mlx::Array> out = fn({});
        const auto* bytes = static_cast<const std::uint8_t*>(out.at(0).rawData());
        unsigned sum = 0;
        for (std::size_t i = 0; i < out.at(0).nbytes(); ++i) sum += bytes[i];
        volatile unsigned sink = sum;
        (void)sink;
    } catch (const orvane::Error&) {
    }
    return 0;
}
