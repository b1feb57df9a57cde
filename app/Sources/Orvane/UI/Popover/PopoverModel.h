#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "UI/Painted/LevelMeter.h"
#include "UI/Popover/PlayerCommands.h"
#include "UI/Popover/PlayerState.h"
#include "UI/Popover/StationTheme.h"

namespace orvane::platform {
class LaunchAtLogin;
}

namespace orvane::ui {

// What the popover's QML binds to: the player state, the values the views derive from it,
// the page shown, and one invokable per control, each forwarding to the controller. The
// properties notify in groups (status, stations, settings, download), each group only when
// a field it reads changed, so a status tick re-evaluates only the status bindings.
// GUI thread.
class PopoverModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the popover model comes from the running application")
    // Which view fills the panel: "download", "error" or "page" (then `page` says which).
    Q_PROPERTY(QString content READ content NOTIFY downloadChanged)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY appearanceChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY stationsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY stationsChanged)
    Q_PROPERTY(QString frequency READ frequency NOTIFY stationsChanged)
    Q_PROPERTY(double dialPosition READ dialPosition NOTIFY stationsChanged)
    Q_PROPERTY(orvane::ui::LevelMeter* levels READ levels CONSTANT)

    Q_PROPERTY(QString symbolName READ symbolName NOTIFY statusChanged)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY downloadChanged)
    Q_PROPERTY(QString notices READ notices NOTIFY statusChanged)
    Q_PROPERTY(QString downloadMessage READ downloadMessage NOTIFY downloadChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadChanged)
    Q_PROPERTY(QString errorButtonTitle READ errorButtonTitle NOTIFY downloadChanged)
    // Beside Retry after a failed download of Base, while Small is on disk.
    Q_PROPERTY(bool offersSmallModel READ offersSmallModel NOTIFY downloadChanged)
    // The station files that do not load, named with their place; empty when all load.
    Q_PROPERTY(QString stationProblem READ stationProblem NOTIFY statusChanged)
    // The station file the desktop found no application for, shown with "Copy Path".
    Q_PROPERTY(QString unopenedStationFile READ unopenedStationFile NOTIFY statusChanged)

    Q_PROPERTY(bool ready READ ready NOTIFY statusChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY statusChanged)
    Q_PROPERTY(bool ducked READ ducked NOTIFY statusChanged)
    Q_PROPERTY(bool isActivelyPlaying READ isActivelyPlaying NOTIFY statusChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY stationsChanged)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY stationsChanged)
    Q_PROPERTY(int stationCount READ stationCount NOTIFY stationsChanged)
    Q_PROPERTY(double energy READ energy NOTIFY statusChanged)
    Q_PROPERTY(QString formattedNowPlaying READ formattedNowPlaying NOTIFY statusChanged)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY statusChanged)  // "ducked", "paused", "ready" or ""
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(double volume READ volume NOTIFY statusChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY statusChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY settingsChanged)
    // Its own signal: the manual rows are rebuilt only when the anchors change, not mid-drag.
    Q_PROPERTY(QStringList anchorIDs READ anchorIDs NOTIFY anchorsChanged)
    Q_PROPERTY(QVariantList manualRows READ manualRows NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList blendSegments READ blendSegments NOTIFY blendChanged)
    Q_PROPERTY(QString contextSummary READ contextSummary NOTIFY statusChanged)
    Q_PROPERTY(bool autoDuckOnMic READ autoDuckOnMic NOTIFY settingsChanged)
    Q_PROPERTY(QString detailsTrailing READ detailsTrailing NOTIFY statusChanged)

    // The station list page.
    Q_PROPERTY(QVariantList stationRows READ stationRows NOTIFY stationsChanged)
    Q_PROPERTY(QString selectedStation READ selectedStation NOTIFY stationsChanged)
    Q_PROPERTY(QString hoveredStation READ hoveredStation NOTIFY hoverChanged)
    // The details page.
    Q_PROPERTY(QString selectedModel READ selectedModel NOTIFY settingsChanged)  // "Small" or "Base"
    Q_PROPERTY(bool harmonicGuideEnabled READ harmonicGuideEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString harmonySummary READ harmonySummary NOTIFY statusChanged)
    Q_PROPERTY(QVariantList engineRows READ engineRows NOTIFY statusChanged)
    Q_PROPERTY(QVariantList contextRows READ contextRows NOTIFY statusChanged)
    Q_PROPERTY(QVariantList moodBadges READ moodBadges NOTIFY statusChanged)
    Q_PROPERTY(bool launchAtLoginAvailable READ launchAtLoginAvailable NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool showsSupportLink READ showsSupportLink CONSTANT)
    // The sleep timer and the focus session: "Stops in 12 min" / "Focus · 31 min left", empty
    // while off; the sessions completed today as the details page words them.
    Q_PROPERTY(QString sleepText READ sleepText NOTIFY timersChanged)
    Q_PROPERTY(QString focusText READ focusText NOTIFY timersChanged)
    Q_PROPERTY(QString focusPhase READ focusPhase NOTIFY timersChanged)
    Q_PROPERTY(QString focusSessionsText READ focusSessionsText NOTIFY timersChanged)

public:
    explicit PopoverModel(PlayerCommands* commands, QObject* parent = nullptr);

    const PlayerState& state() const { return state_; }
    void setState(const PlayerState& state);
    void setAppearance(bool dark, bool reduceMotion);
    // Whether the views are on screen. While not, a new state notifies only its C++
    // observers (`stateChanged`); the views' groups catch up at once when it goes live.
    void setLive(bool live);
    bool live() const { return live_; }

    // Readable anchor names ("warm_keys" → "Warm Keys"), as the controller words them.
    static QString displayName(const std::string& anchorID);
    // Weight entries, largest first; equal weights keep the map's order.
    static std::vector<std::pair<std::string, double>> sortedBlendSegments(const std::map<std::string, double>& weights);
    static int percent(double weight);  // × 100, rounded half away from zero

    QString content() const;
    QString page() const { return page_; }
    bool dark() const { return dark_; }
    bool reduceMotion() const { return reduceMotion_; }
    StationTheme::Palette palette() const;
    QColor primary() const { return palette().primary; }
    QColor secondary() const { return palette().secondary; }
    QString frequency() const { return palette().frequency; }
    double dialPosition() const { return palette().dialPosition; }
    LevelMeter* levels() { return &meter_; }

    QString symbolName() const;
    QString connectionError() const;
    QString notices() const;  // one per line; empty without any
    QString downloadMessage() const;
    double downloadProgress() const { return state_.downloadProgress; }
    QString errorButtonTitle() const;
    bool offersSmallModel() const;
    QString stationProblem() const;
    QString unopenedStationFile() const { return QString::fromStdString(state_.unopenedStationFile); }

    bool ready() const { return state_.status.ready; }
    bool paused() const { return state_.status.paused; }
    bool ducked() const { return state_.status.ducked; }
    bool isActivelyPlaying() const;
    QString headerTitle() const;
    QString headerSubtitle() const;
    int stationCount() const { return int(state_.stations.size()); }
    double energy() const { return state_.vector.energy; }
    QString formattedNowPlaying() const;
    QString statusKind() const;
    QString statusText() const;
    double volume() const { return state_.volume; }
    bool muted() const { return state_.volume <= 0.01; }
    QString mode() const;
    QStringList anchorIDs() const;
    QVariantList manualRows() const;
    QVariantList blendSegments() const;
    QString contextSummary() const;
    bool autoDuckOnMic() const { return state_.autoDuckOnMic; }
    QString detailsTrailing() const;
    QString sleepText() const { return QString::fromStdString(state_.sleepText); }
    QString focusText() const { return QString::fromStdString(state_.focusText); }
    QString focusPhase() const { return QString::fromStdString(state_.focusPhase); }
    // "None yet", "1 session", "3 sessions".
    static QString focusSessionsText(int count);
    QString focusSessionsText() const { return focusSessionsText(state_.focusSessionsToday); }

    // A label and its value, as the details page lists them.
    using Row = std::pair<QString, QString>;
    // Only while ready: "Buffer", "Generation", "Leveling", "Dropouts" (underruns plus device
    // underflows).
    static std::vector<Row> engineRows(const EngineStatus& status);
    // "Active App" ("—" without one), "Context" (the bucket, capitalised), "Calendar".
    static std::vector<Row> contextRows(const PlayerState& state);
    // "Focus", "Energy", "Warmth", "Density", each with two decimals.
    static std::vector<Row> moodBadges(const MoodVector& vector);

    QVariantList stationRows() const;
    QStringList stationIDs() const;  // in list order
    QString selectedStation() const { return QString::fromStdString(state_.status.station); }
    QString hoveredStation() const { return hoveredStation_; }
    QString selectedModel() const;
    bool harmonicGuideEnabled() const { return state_.harmonicGuideEnabled; }
    QString harmonySummary() const { return QString::fromStdString(state_.harmonySummary); }
    QVariantList engineRows() const;
    QVariantList contextRows() const;
    QVariantList moodBadges() const;
    bool launchAtLoginAvailable() const { return launchAtLogin_ != nullptr; }
    bool launchAtLogin() const;
    // The autostart entry the "Launch at Login" switch writes; null hides the switch.
    void setLaunchAtLogin(platform::LaunchAtLogin* launchAtLogin);

    // Navigation: "player", "stations" or "details".
    Q_INVOKABLE void navigate(const QString& page);
    // The controls.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void stepStation(int delta);
    Q_INVOKABLE void pushVolume(double volume);
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void chooseMode(const QString& mode);
    Q_INVOKABLE void moveManualWeight(const QString& anchorID, double weight);
    Q_INVOKABLE void finishManualWeight();
    Q_INVOKABLE void setAutoDuckOnMic(bool enabled);
    Q_INVOKABLE void startEngine();
    Q_INVOKABLE void useSmallModel();
    Q_INVOKABLE void openStationFile();
    // Puts the unopened station file's path on the clipboard.
    Q_INVOKABLE void copyUnopenedStationFilePath();
    Q_INVOKABLE void openWhatsNew() { emit whatsNewRequested(); }
    Q_INVOKABLE void openSupportLink();
    Q_INVOKABLE void quit() { emit quitRequested(); }
    // The station list: the pointer entering and leaving a row. A late exit of the row
    // left before keeps the newer row highlighted.
    Q_INVOKABLE void hoverEntered(const QString& stationID);
    Q_INVOKABLE void hoverExited(const QString& stationID);
    // Back to the player first, then the station change (only for another station).
    Q_INVOKABLE void chooseStation(const QString& stationID);
    Q_INVOKABLE void chooseModel(const QString& option);  // "Small" or "Base"
    Q_INVOKABLE void setHarmonicGuideEnabled(bool enabled);
    Q_INVOKABLE void shiftKey();
    // "Stop after" and the focus session, in minutes; 0 turns either off.
    Q_INVOKABLE void setSleepMinutes(int minutes);
    Q_INVOKABLE void startFocusMinutes(int minutes);
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);

    // The support page: the link host setting + "/go/kofi?app=orvane&src=" + `source`; empty
    // when the host is not a usable http(s) address.
    static QString supportLink(const QString& linkHost, const QString& source = QStringLiteral("popover"));
    // The link host: the preference "Orvane.linkHost" when set, else the build's
    // (ORVANE_LINK_HOST). The support buttons show only while it makes a usable link.
    static QString configuredLinkHost();
    static bool showsSupportLink() { return !supportLink(configuredLinkHost()).isEmpty(); }

signals:
    // Any change of the state, for C++ observers (the tray icon, the What's New window).
    void stateChanged();
    // The NOTIFY groups.
    void statusChanged();    // the engine's status and the texts and rows derived from it
    void stationsChanged();  // the station list, the current station, its palette
    void settingsChanged();  // mode, weights, ducking, model, In-Key Harmony
    void downloadChanged();  // the model download and the error that replaces the player
    void anchorsChanged();
    void blendChanged();  // the engine's weights, so the auto rows are rebuilt only then
    void pageChanged();
    void appearanceChanged();
    void whatsNewRequested();
    void hoverChanged();
    void launchAtLoginChanged();
    void timersChanged();  // the sleep timer, the focus session, the sessions of today
    void quitRequested();

private:
    const Station* currentStation() const;
    // Emits the NOTIFY groups whose fields differ from `before`.
    void announceChangesSince(const PlayerState& before);

    PlayerCommands* commands_;
    PlayerState state_;
    PlayerState announced_;  // the state the views last heard of
    bool live_ = true;
    bool paletteStale_ = false;  // the scheme changed since the views last heard
    bool detailsOverError_ = false;  // the details page opened from the error view
    QString page_ = QStringLiteral("player");
    bool dark_ = false;
    bool reduceMotion_ = false;
    LevelMeter meter_;
    QString hoveredStation_;
    platform::LaunchAtLogin* launchAtLogin_ = nullptr;
};

}  // namespace orvane::ui
