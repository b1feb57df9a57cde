/*
 * Answers questions about a model from a constant table, and turns text into a model by searching
 * that table. The accessors go through `entry`, which picks the row by enumeration value. File
 * names and the remote path are built from the raw value, so changing that string renames the
 * local files and the download addresses together.
 */
#include "Models/MoodModelID.h"

namespace orvane {

namespace {

struct CatalogEntry {
    const char* rawValue;
    const char* shortName;
    const char* messageName;
    std::int64_t expectedTotalBytes;
    std::int64_t requiredFreeBytes;
};

// Indexed by `MoodModelID::Value`, so the rows must stay in the order of the enumeration: small is
// row 0, base is row 1.
constexpr CatalogEntry catalog[] = {
    {"mrt2_small", "small", "Small model", 463'673'660, 700'000'000},
    {"mrt2_base", "base", "Base model", 2'786'500'000, 3'200'000'000},
};

const CatalogEntry& entry(MoodModelID::Value value) { return catalog[value]; }

constexpr const char* remotePrefix = "google/magenta-realtime-2/resolve/mrt2-2.1.0/models/";

}  // namespace

std::optional<MoodModelID> MoodModelID::fromRawValue(std::string_view raw) {
    for (Value v : allCases()) {
        if (raw == entry(v).rawValue) return MoodModelID(v);
    }
    return std::nullopt;
}

std::optional<MoodModelID> MoodModelID::fromName(std::string_view name) {
    for (Value v : allCases()) {
        if (name == entry(v).shortName) return MoodModelID(v);
    }
    // "small" matches in the loop above; "mrt2_small" does not and is found here.
    return fromRawValue(name);
}

std::string MoodModelID::rawValue() const { return entry(value_).rawValue; }
std::string MoodModelID::shortName() const { return entry(value_).shortName; }
std::string MoodModelID::stateFileName() const { return rawValue() + "_state.safetensors"; }
std::string MoodModelID::mlxfnFileName() const { return rawValue() + ".mlxfn"; }
std::array<std::string, 2> MoodModelID::files() const { return {stateFileName(), mlxfnFileName()}; }
std::int64_t MoodModelID::expectedTotalBytes() const { return entry(value_).expectedTotalBytes; }
std::string MoodModelID::messageName() const { return entry(value_).messageName; }
std::int64_t MoodModelID::requiredFreeBytes() const { return entry(value_).requiredFreeBytes; }
// Decimal megabytes, rounded down: 700'000'000 bytes give 700.
int MoodModelID::requiredFreeMegabytes() const { return static_cast<int>(requiredFreeBytes() / 1'000'000); }

std::string MoodModelID::remotePath(const std::string& fileName) const {
    return remotePrefix + rawValue() + "/" + fileName;
}

}  // namespace orvane
