// Writes the shipped style assets from the station files:
//   orvane-style-assets STATIONS_DIR OUT_DIR [STATION_ID…]
// With station ids only those stations are read (tools/StyleAssets/stations.txt lists the
// ones the shipped assets are made from).
// The output is the same, byte for byte, on every run.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "Shell/Error.h"
#include "StyleAssetGenerator.h"

namespace {

void writeBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw orvane::Error(orvane::ErrorDomain::fileSystem, 5, "Could not write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane-style-assets STATIONS_DIR OUT_DIR [STATION_ID...]\n");
        return 2;
    }
    try {
        if (sodium_init() < 0) throw orvane::Error("StyleAssets", 1, "libsodium failed to start");
        const std::vector<std::string> stationIDs(argv + 3, argv + argc);
        orvane::tools::StyleAssetGenerator generator(
            orvane::tools::StyleAssetGenerator::readAnchors(argv[1], stationIDs));
        std::filesystem::path out(argv[2]);
        std::filesystem::create_directories(out);
        std::string json = generator.embeddingsJson();
        writeBytes(out / "station_embeddings.json", json.data(), json.size());
        std::vector<std::uint8_t> codebook = generator.codebookBytes();
        writeBytes(out / "musiccoca_rvq6.f16", codebook.data(), codebook.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-style-assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
