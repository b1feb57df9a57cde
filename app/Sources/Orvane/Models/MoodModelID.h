#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// One downloadable generation model: its identity, its two files and what downloading it needs.
// Behaves like an enumeration (`MoodModelID::small`, `MoodModelID::base`, comparable, usable in
// a switch through `value()`), with the catalog data as members.
class MoodModelID {
public:
    enum Value { small, base };

    constexpr MoodModelID(Value value) : value_(value) {}  // NOLINT: implicit, like an enum

    static constexpr std::array<Value, 2> allCases() { return {small, base}; }
    // "mrt2_small" → small; nullopt for anything else.
    static std::optional<MoodModelID> fromRawValue(std::string_view raw);
    // The raw value, or the short name "small" / "base" (what the command line takes).
    static std::optional<MoodModelID> fromName(std::string_view name);

    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(MoodModelID, MoodModelID) = default;

    std::string rawValue() const;          // "mrt2_small"
    std::string shortName() const;         // "small"
    std::string stateFileName() const;     // raw value + "_state.safetensors"
    std::string mlxfnFileName() const;     // raw value + ".mlxfn"
    // Both file names in download order: the state file first.
    std::array<std::string, 2> files() const;
    std::int64_t expectedTotalBytes() const;  // nominal size of both files, scales progress
    std::string messageName() const;          // "Small model"
    std::int64_t requiredFreeBytes() const;   // free space a download needs
    int requiredFreeMegabytes() const;        // the same, as the message shows it

    // Path of one of the model's files below the hub's base address, without a leading slash:
    // "google/magenta-realtime-2/resolve/mrt2-2.1.0/models/mrt2_small/mrt2_small.mlxfn".
    std::string remotePath(const std::string& fileName) const;

private:
    Value value_;
};

}  // namespace orvane
