// Writes the seed corpus for the fuzz targets: small valid files of each kind, the shipped
// configuration and the hostile calendar files of the tests.
// Usage: make_seeds OUTPUT_DIR  (creates OUTPUT_DIR/<target> for every target)
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "COrvaneMLX/Runtime/ImportedFunction.h"
#include "FuzzKernel.h"

namespace mlx = orvane::mlx;
namespace fs = std::filesystem;

namespace {

// Copies every file of `from` whose name ends in `extension` into `to`.
void copyAll(const fs::path& from, const std::string& extension, const fs::path& to) {
    fs::create_directories(to);
    // The listing does not descend into subfolders, so a nested fixture folder needs its own call.
    // A missing `from` throws.
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            // Overwriting lets the tool run again into the same folder; of two sources with the
            // same file name, the later copy stays.
            fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
        }
    }
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The shipped embeddings cut down to one anchor of one station: a valid file under the
// fuzzer's length limit.
std::string smallEmbeddings(const fs::path& shipped) {
    nlohmann::json all = nlohmann::json::parse(std::ifstream(shipped));
    nlohmann::json small = nlohmann::json::object();
    // The JSON library keeps object keys sorted, so begin() picks the same station and anchor on
    // every run. Both objects must be non-empty, since the iterators are dereferenced next.
    const auto station = all.begin();
    const auto anchor = station->begin();
    // Indexing creates the missing station object, which keeps the station → anchor → variants
    // nesting; the anchor's value is copied whole.
    small[station.key()][anchor.key()] = *anchor;
    return small.dump();
}

// Reads from the source tree fixed at build time, so the working directory does not matter but
// that tree must still exist.
void writeTextSeeds(const fs::path& out) {
    const fs::path source = ORVANE_SOURCE_DIR;
    copyAll(source / "config/stations", ".json", out / "station");
    // Well-formed JSON of 4000 bytes nested 2000 arrays deep, to exercise recursion.
    write(out / "station" / "deep.json", std::string(2000, '[') + std::string(2000, ']'));
    // 1e308 is still a finite double, but doubling it gives infinity; max_anchors is the largest
    // signed 64-bit value, so adding one would overflow.
    write(out / "station" / "huge-numbers.json",
          R"({"version":1e308,"anchors":[{"id":"a","prompt":"p"}],"evaluation":{"sharpen":1e308,"max_anchors":9223372036854775807}})");
    fs::create_directories(out / "apps");
    fs::copy_file(source / "config/apps.json", out / "apps" / "apps.json", fs::copy_options::overwrite_existing);
    write(out / "embeddings" / "one-anchor.json", smallEmbeddings(source / "app/Resources/assets/station_embeddings.json"));
    copyAll(source / "tests/Signals/fixtures", ".ics", out / "ics");
    copyAll(source / "tests/Signals/fixtures/hostile", ".ics", out / "ics");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds OUTPUT_DIR\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "safetensors");
    std::filesystem::create_directories(out / "stepfn");
    const float table[6] = {0.5f, -1, 2, 3.25f, 0, 1e-3f};

    mlx::save_safetensors(out / "safetensors" / "empty.safetensors", {});
    // Covers an empty tensor: {1, 0, 12} has 1 × 0 × 12 = 0 elements, while {2, 3} uses all six
    // table values, 24 bytes.
    mlx::save_safetensors(out / "safetensors" / "state.safetensors",
                          {{"state_0", mlx::Array::full(0, {1}, mlx::Dtype::Int32)},
                           {"state_1", mlx::Array(table, {2, 3}, mlx::Dtype::Float32)},
                           {"state_2", mlx::Array::zeros({1, 0, 12}, mlx::Dtype::Int32)}},
                          {{"signature_num_negative_inputs", "2"}, {"output_tokens", "true"}});
    // Mixes element sizes of 2, 1, 8 and 4 bytes; the empty shape of "d" is a scalar, one element
    // rather than none.
    mlx::save_safetensors(out / "safetensors" / "types.safetensors",
                          {{"h", mlx::Array::full(1.5, {2}, mlx::Dtype::Float16)},
                           {"b", mlx::Array::full(1, {3}, mlx::Dtype::UInt8)},
                           {"d", mlx::Array::full(2.0, {}, mlx::Dtype::Float64)},
                           {"u", mlx::Array::full(7, {1, 1}, mlx::Dtype::UInt32)}},
                          {{"note", "seed"}});

    // Supplies the "voices" setting and Float32 "table" that TableKernel's constructor demands, so
    // this seed reaches step().
    mlx::save_function(out / "stepfn" / "table.mlxfn", orvane::fuzz::kernelName, {{"voices", "4"}},
                       {{"table", mlx::Array(table, {6}, mlx::Dtype::Float32)}});
    // FuzzKernel.h registers no kernel of this name, so the seed leads to the failed lookup.
    mlx::save_function(out / "stepfn" / "unknown.mlxfn", "fuzz.other", {}, {});
    // The kernel is known, but its constructor asks for "table" before it looks at "voices", so
    // the weight check is what rejects this one.
    mlx::save_function(out / "stepfn" / "noweights.mlxfn", orvane::fuzz::kernelName, {{"voices", "2"}}, {});
    writeTextSeeds(out);
    std::cout << "seeds written to " << out.string() << "\n";
    return 0;
}
