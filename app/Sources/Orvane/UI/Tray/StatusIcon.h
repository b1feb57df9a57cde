#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QStringList>

namespace orvane::ui {

// What the tray icon draws. Two values are equal when they are the same kind and, for
// `playing`, the same tier.
struct IconState {
    enum class Kind { playing, loading, error, paused, ducked };
    Kind kind = Kind::loading;
    int tier = 0;  // only for `playing`

    static IconState playing(int tier) { return {Kind::playing, tier}; }
    static IconState of(Kind kind) { return {kind, 0}; }
    bool dimmed() const { return kind == Kind::paused || kind == Kind::ducked; }
    bool operator==(const IconState& other) const {
        return kind == other.kind && (kind != Kind::playing || tier == other.tier);
    }
};

// The slice of the controller's state that the tray icon and its tooltip show.
struct TrayStatus {
    std::optional<QString> connectionError;
    bool isDownloadingModel = false;
    QString downloadMessage;
    bool ready = false;
    bool paused = false;
    bool ducked = false;
    QString stationName;
    double currentPace = 0.5;
    bool harmonicGuideEnabled = true;
    QString harmonySummary;
    QString formattedNowPlaying;
    // "Stops in 12 min", "Focus · 31 min left"; empty while off.
    QString sleepText;
    QString focusText;
    // Where the tray host draws the item's menu itself a right click shows it, so the hint
    // points there instead of promising play/pause.
    bool rightClickShowsMenu = false;
    QStringList notices;
};

// Pure functions of the tray's presentation; any thread.
namespace StatusIcon {

inline constexpr double kWidth = 22;   // points
inline constexpr double kHeight = 18;  // points

int paceTier(double pace);  // 0 … 4; not-a-number and negative paces give 0
IconState computeIconState(const TrayStatus& status);
QString computeTooltip(const TrayStatus& status);

struct Stroke {
    QPainterPath path;  // in points, origin top-left, y downward
    double lineWidth = 1.6;
    bool dashed = false;  // 2.2 on, 2.6 off, phase 0
};
// The line drawing of a state (empty for `error`, which shows the warning symbol).
Stroke strokeFor(const IconState& state);
// The icon at `devicePixelRatio`, in `ink`; `error` draws the warning symbol.
QImage renderIcon(const IconState& state, double devicePixelRatio, const QColor& ink);

}  // namespace StatusIcon

}  // namespace orvane::ui
