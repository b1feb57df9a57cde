// Any byte string given to the safetensors reader either parses into tensors whose bytes all
// lie inside the buffer, or fails with orvane::Error. Any other outcome is a finding.
#include <cstring>
#include <memory>

#include "COrvaneMLX/Runtime/Safetensors.h"
#include "OrvaneBase/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly `size` bytes, so AddressSanitizer sees any read past it.
    std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(buffer.get(), data, size);
    try {
        orvane::mlx::SafetensorsFile file = orvane::mlx::parse_safetensors(buffer, buffer.get(), size, "fuzz");
        unsigned sum = 0;
        for (const auto& [name, array] : file.tensors) {
            const auto* bytes = static_cast<const std::uint8_t*>(array.rawData());
            for (std::size_t i = 0; i < array.nbytes(); ++i) sum += bytes[i];
        }
        for (const auto& [key, value] : file.metadata) sum += static_cast<unsigned>(key.size() + value.size());
        volatile unsigned sink = sum;
        (void)sink;
    } catch (const orvane::Error&) {
    }
    return 0;
}
