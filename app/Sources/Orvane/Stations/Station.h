#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orvane {

// One station file as listed in menus: its id, display name and description.
struct Station {
    std::string id;
    std::string name;
    std::string description;

    bool operator==(const Station&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::Station> {
    std::size_t operator()(const orvane::Station& s) const noexcept {
        std::size_t h = std::hash<std::string>{}(s.id);
        for (const std::string* part : {&s.name, &s.description}) {
            h ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
};
