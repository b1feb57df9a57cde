#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Engine/EngineStatus.h"
#include "Signals/MoodVector.h"
#include "Stations/Station.h"

namespace orvane::ui {

// The controller's observable state as the tray and the popover read it, including the
// texts the controller derives from it. A plain value: the controller hands over a new one
// whenever something changed, and equal values notify nobody.
struct PlayerState {
    EngineStatus status;
    std::optional<std::string> connectionError;
    std::vector<std::string> notices;  // problems that do not stop the music
    std::string unopenedStationFile;   // the station file no application opened; empty otherwise
    bool hasEngine = false;
    bool isDownloadingModel = false;
    double downloadProgress = 0;
    std::string downloadMessage;
    std::optional<std::string> downloadError;
    std::vector<Station> stations;
    MoodVector vector;
    std::string mode = "Auto";  // "Auto" or "Manual"
    double volume = 1.0;
    std::map<std::string, double> manualWeights;
    std::vector<std::string> anchorIDs;
    bool autoDuckOnMic = true;
    bool harmonicGuideEnabled = true;
    std::string harmonySummary;
    bool userPaused = false;
    double currentPace = 0.5;
    std::optional<std::string> frontmostAppName;
    std::string bucket = "neutral";
    bool calendarAuthorized = false;
    std::string selectedModel = "mrt2_small";  // the model's raw value
    bool smallModelDownloaded = false;  // the fallback offered when the Base download fails
    // Derived by the controller.
    std::string formattedNowPlaying;
    std::string contextSummary;
    std::string symbolName = "hourglass";
    // The sleep timer and the focus session as shown, changing once a minute: "Stops in 12 min",
    // "Focus · 31 min left" (empty while off), the session phase ("off", "focus", "break").
    std::string sleepText;
    std::string focusText;
    std::string focusPhase = "off";
    int focusSessionsToday = 0;

    bool operator==(const PlayerState&) const = default;
};

}  // namespace orvane::ui
