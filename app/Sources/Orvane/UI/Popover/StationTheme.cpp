/*
 * Turns a station id into its colours, dial label and needle position. palette() looks the id up
 * in a constant table; an id not found there wears the table's first look and gets a frequency by
 * hashing to a slot and stepping past the taken ones. Nothing is kept between calls, so the answer
 * depends on the arguments alone, and a change to the list can move an unknown station.
 */
#include "UI/Popover/StationTheme.h"

#include <array>
#include <cstdint>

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

// The frequency text must match what label() prints, with one decimal, because taken slots are
// found by comparing text.
constexpr std::array<ThemeRow, 6> kThemes{{
    {"warm-analog", "88.5", 0.10, {0.80, 0.44, 0.16}, {0.72, 0.30, 0.24}, {0.90, 0.56, 0.25}, {0.85, 0.38, 0.32}},
    {"lofi-hiphop", "91.3", 0.26, {0.77, 0.34, 0.32}, {0.70, 0.45, 0.22}, {0.88, 0.45, 0.42}, {0.82, 0.58, 0.34}},
    {"jazz", "94.7", 0.44, {0.71, 0.49, 0.14}, {0.62, 0.34, 0.20}, {0.86, 0.65, 0.25}, {0.76, 0.44, 0.30}},
    {"classical", "98.1", 0.62, {0.36, 0.40, 0.71}, {0.54, 0.36, 0.66}, {0.52, 0.57, 0.88}, {0.70, 0.50, 0.82}},
    {"ambient", "101.9", 0.78, {0.15, 0.54, 0.55}, {0.22, 0.44, 0.70}, {0.28, 0.73, 0.73}, {0.36, 0.58, 0.86}},
    {"acoustic", "105.5", 0.92, {0.28, 0.55, 0.35}, {0.62, 0.50, 0.20}, {0.44, 0.72, 0.50}, {0.78, 0.66, 0.34}},
}};

// The dial's slots: 87.9 to 107.9 MHz in steps of 0.2.
constexpr int kSlots = 101;
// Slightly wider than the slots, so a computed needle stays off both ends: 87.9 gives 0.4 / 20.5,
// about 0.02, and 107.9 gives about 0.995.
constexpr double kBandLow = 87.5, kBandHigh = 108.0;

double slotMegahertz(int slot) { return 87.9 + 0.2 * slot; }

const ThemeRow* shipped(const QString& id) {
    for (const ThemeRow& row : kThemes) {
        if (id == QLatin1String(row.id)) return &row;
    }
    return nullptr;
}

// FNV-1a of the id's UTF-8: the same slot on every run and machine.
int homeSlot(const QString& id) {
    std::uint32_t hash = 2166136261u;
    for (char c : id.toUtf8()) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<int>(hash % kSlots);
}

// Rounding to one decimal hides floating-point error, so slot 3 reads "88.5" and matches the
// shipped text.
QString label(double megahertz) { return QString::number(megahertz, 'f', 1); }

// The slot of an unknown id among `listed`: its home slot, or the next one that no shipped
// station and no unknown station listed before it holds.
double unknownFrequency(const QString& id, const QStringList& listed) {
    QStringList taken;
    for (const ThemeRow& row : kThemes) taken.push_back(QString::fromLatin1(row.frequency));
    QStringList order = listed;
    // An id that is not in the list is placed after all listed ones and so cannot push them
    // elsewhere.
    if (!order.contains(id)) order.push_back(id);
    for (const QString& other : order) {
        if (shipped(other)) continue;
        // Probing needs a free slot: the six shipped frequencies leave 95 of the 101.
        int slot = homeSlot(other);
        while (taken.contains(label(slotMegahertz(slot)))) slot = (slot + 1) % kSlots;
        if (other == id) return slotMegahertz(slot);
        taken.push_back(label(slotMegahertz(slot)));
    }
    // Reached only for a shipped id, which palette() does not pass in.
    return slotMegahertz(homeSlot(id));
}

}  // namespace

StationTheme::Palette StationTheme::palette(const QString& stationID, ColorScheme scheme, const QStringList& listed) {
    const ThemeRow* known = shipped(stationID);
    const ThemeRow* row = known ? known : &kThemes[0];  // an unknown station wears the first look
    QString frequency;
    double dial = 0.0;
    if (known) {
        frequency = QString::fromLatin1(known->frequency);
        dial = known->dialPosition;
    } else {
        const double unknown = unknownFrequency(stationID, listed);
        frequency = label(unknown);
        dial = (unknown - kBandLow) / (kBandHigh - kBandLow);
    }
    const bool dark = scheme == ColorScheme::dark;
    return Palette{(dark ? row->primaryDark : row->primaryLight).color(),
                   (dark ? row->secondaryDark : row->secondaryLight).color(), frequency, dial};
}

}  // namespace orvane::ui
