#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace orvane::ui {

enum class ColorScheme { light, dark };

// Per-station colours and the dial frequency shown on the popover. Pure; any thread.
namespace StationTheme {

struct Palette {
    QColor primary;
    QColor secondary;
    QString frequency;    // dial label, e.g. "94.7"
    double dialPosition;  // needle position on the tuner dial, 0 … 1
};

// Unknown ids (the comparison is exact) get the default colours and a frequency of their
// own: a slot of the FM band picked from the id, passing over the shipped stations' and, in
// the order of `listed` (the station list), those of the unknown stations before it, so no
// two listed stations share a frequency.
Palette palette(const QString& stationID, ColorScheme scheme, const QStringList& listed = {});

}  // namespace StationTheme

}  // namespace orvane::ui
