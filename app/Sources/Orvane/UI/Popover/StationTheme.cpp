#include "UI/Popover/StationTheme.h"

#include <array>

namespace orvane::ui {

namespace {

struct Rgb {
    double r, g, b;
    QColor color() const { return QColor::fromRgbF(float(r), float(g), float(b)); }
};

struct ThemeRow {
    const char* id;
    const char* frequency;
    double dialPosition;
    Rgb primaryLight, secondaryLight, primaryDark, secondaryDark;
};

constexpr std::array<ThemeRow, 6> kThemes{{
    {"warm-analog", "88.5", 0.10, {0.80, 0.44, 0.16}, {0.72, 0.30, 0.24}, {0.90, 0.56, 0.25}, {0.85, 0.38, 0.32}},
    {"lofi-hiphop", "91.3", 0.26, {0.77, 0.34, 0.32}, {0.70, 0.45, 0.22}, {0.88, 0.45, 0.42}, {0.82, 0.58, 0.34}},
    {"jazz", "94.7", 0.44, {0.71, 0.49, 0.14}, {0.62, 0.34, 0.20}, {0.86, 0.65, 0.25}, {0.76, 0.44, 0.30}},
    {"classical", "98.1", 0.62, {0.36, 0.40, 0.71}, {0.54, 0.36, 0.66}, {0.52, 0.57, 0.88}, {0.70, 0.50, 0.82}},
    {"ambient", "101.9", 0.78, {0.15, 0.54, 0.55}, {0.22, 0.44, 0.70}, {0.28, 0.73, 0.73}, {0.36, 0.58, 0.86}},
    {"acoustic", "105.5", 0.92, {0.28, 0.55, 0.35}, {0.62, 0.50, 0.20}, {0.44, 0.72, 0.50}, {0.78, 0.66, 0.34}},
}};

}  // namespace

StationTheme::Palette StationTheme::palette(const QString& stationID, ColorScheme scheme) {
    const ThemeRow* row = &kThemes[0];
    const char* frequency = "99.9";
    double dial = 0.5;
    for (const ThemeRow& candidate : kThemes) {
        if (stationID == QLatin1String(candidate.id)) {
            row = &candidate;
            frequency = candidate.frequency;
            dial = candidate.dialPosition;
            break;
        }
    }
    const bool dark = scheme == ColorScheme::dark;
    return Palette{(dark ? row->primaryDark : row->primaryLight).color(),
                   (dark ? row->secondaryDark : row->secondaryLight).color(), QString::fromLatin1(frequency), dial};
}

}  // namespace orvane::ui
