#pragma once

#include <QColor>
#include <QString>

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

// Unknown ids (the comparison is exact) get the default palette.
Palette palette(const QString& stationID, ColorScheme scheme);

}  // namespace StationTheme

}  // namespace orvane::ui
