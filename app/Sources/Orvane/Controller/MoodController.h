#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Audio/AudioOutputEngine.h"
#include "Audio/AudioSink.h"
#include "Controller/FocusSession.h"
#include "Controller/SleepTimer.h"
#include "Engine/EngineStatus.h"
#include "Models/ModelDownloader.h"
#include "Platform/DesktopSignalSources.h"
#include "Platform/SignalSourceNotifiers.h"
#include "Models/MoodModelID.h"
#include "Platform/PreferenceWriter.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Signals/AppBuckets.h"
#include "Signals/CalendarStore.h"
#include "Signals/FrontmostApplicationSource.h"
#include "Signals/MoodVector.h"
#include "Signals/SystemPresenceMonitor.h"
#include "Stations/Station.h"

namespace orvane {

class ContextSignals;
class MicrophoneMonitor;
class NativeAudioEngine;

// The application's one central object: owns the generation engine, the context signals
// and the model downloader, keeps the observable state that the tray, the popover and the
// D-Bus interfaces show, persists the user's preferences and runs the two ticks that keep
// the engine steered (signal tick) and the state fresh (status tick).
//
// Threads: everything, every property and every invokable, on the thread that owns the
// object (the GUI thread). The model download runs on a thread of its own; its progress and
// its end come back as queued calls. The controller never waits for the engine's worker
// except inside the engine's own stop.
//
// Every property's NOTIFY signal is emitted on every assignment of the field, except where
// a refresh compares first (status, volume, harmony summary, pace, stations when unchanged)
// so a once-a-second refresh does not wake every observer.
class MoodController : public QObject {
    Q_OBJECT

    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QVariantMap status READ statusMap NOTIFY statusChanged)
    Q_PROPERTY(QVariantMap vector READ vectorMap NOTIFY vectorChanged)
    Q_PROPERTY(QString frontmostBundleID READ frontmostBundleID NOTIFY frontmostBundleIDChanged)
    Q_PROPERTY(QString frontmostAppName READ frontmostAppName NOTIFY frontmostAppNameChanged)
    Q_PROPERTY(QString bucket READ bucketName NOTIFY bucketChanged)
    Q_PROPERTY(double volume READ volume WRITE pushVolume NOTIFY volumeChanged)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY connectionErrorChanged)
    Q_PROPERTY(QStringList notices READ notices NOTIFY noticesChanged)
    // The station file the desktop could not open (no editor for it), so the user can open
    // it by hand; empty otherwise.
    Q_PROPERTY(QString unopenedStationFile READ unopenedStationFile NOTIFY unopenedStationFileChanged)
    Q_PROPERTY(bool calendarAuthorized READ calendarAuthorized NOTIFY calendarAuthorizedChanged)
    Q_PROPERTY(QVariantMap manualWeights READ manualWeightsMap WRITE setManualWeightsMap NOTIFY manualWeightsChanged)
    Q_PROPERTY(QStringList anchorIDs READ anchorIDs NOTIFY anchorIDsChanged)
    Q_PROPERTY(QVariantList stations READ stationsList NOTIFY stationsChanged)
    Q_PROPERTY(bool autoDuckOnMic READ autoDuckOnMic WRITE setAutoDuckOnMic NOTIFY autoDuckOnMicChanged)
    Q_PROPERTY(bool harmonicGuideEnabled READ harmonicGuideEnabled WRITE setHarmonicGuideEnabled
                   NOTIFY harmonicGuideEnabledChanged)
    Q_PROPERTY(QString harmonySummary READ harmonySummary NOTIFY harmonySummaryChanged)
    Q_PROPERTY(double currentPace READ currentPace NOTIFY currentPaceChanged)
    Q_PROPERTY(bool micActive READ micActive NOTIFY micActiveChanged)
    // The model's raw value: "mrt2_small" or "mrt2_base".
    Q_PROPERTY(QString selectedModel READ selectedModelRawValue WRITE setSelectedModelRawValue
                   NOTIFY selectedModelChanged)
    Q_PROPERTY(bool isDownloadingModel READ isDownloadingModel NOTIFY isDownloadingModelChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString downloadMessage READ downloadMessage NOTIFY downloadMessageChanged)
    Q_PROPERTY(QString downloadError READ downloadError NOTIFY downloadErrorChanged)

    // Not fields of their own: what the presentation reads alongside them.
    Q_PROPERTY(bool userPaused READ userPaused NOTIFY userPausedChanged)
    Q_PROPERTY(bool hasEngine READ hasEngine CONSTANT)
    Q_PROPERTY(QString formattedNowPlaying READ formattedNowPlaying NOTIFY presentationChanged)
    Q_PROPERTY(QString contextSummary READ contextSummary NOTIFY presentationChanged)
    Q_PROPERTY(QString symbolName READ symbolName NOTIFY presentationChanged)
    Q_PROPERTY(QStringList modes READ modeRawValues CONSTANT)

    // The sleep timer and the focus session; timersChanged when a phase or a shown minute
    // changes (not every second).
    Q_PROPERTY(int sleepRemaining READ sleepRemaining NOTIFY timersChanged)
    Q_PROPERTY(QString sleepText READ sleepText NOTIFY timersChanged)
    Q_PROPERTY(QString focusPhase READ focusPhase NOTIFY timersChanged)
    Q_PROPERTY(int focusRemaining READ focusRemaining NOTIFY timersChanged)
    Q_PROPERTY(QString focusText READ focusText NOTIFY timersChanged)
    Q_PROPERTY(int focusSessionsToday READ focusSessionsToday NOTIFY timersChanged)

public:
    // How the engine is steered. The raw values are "Auto" and "Manual".
    enum class Mode { Auto, Manual };
    Q_ENUM(Mode)
    static QString rawValue(Mode mode);
    static std::optional<Mode> modeFromRawValue(const QString& raw);
    static QStringList modeRawValues();

    static constexpr const char* defaultStationID = "warm-analog";
    static constexpr const char* fallbackStationFile = "warm-analog.json";
    static constexpr double activityTauSeconds = DesktopSignalSources::activityTauSeconds;
    static constexpr double manualWeightFloor = 0.001;
    static constexpr double maxManualWeight = 1000;  // the engine's own bound (NativeAudioEngine::maxManualWeight)
    static constexpr int duckReleaseTicks = 4;
    static constexpr double volumeChangeThreshold = 0.02;
    static constexpr double paceChangeThreshold = 0.01;
    static constexpr double firstDownloadProgress = 0.01;
    // How long the stations folder must be quiet before it is read again.
    static constexpr std::chrono::milliseconds stationsSettleInterval{300};

    // Preference keys (QSettings, organisation and application "Orvane").
    static constexpr const char* autoDuckOnMicKey = "Orvane.autoDuckOnMic";
    static constexpr const char* harmonicGuideEnabledKey = "Orvane.harmonicGuideEnabled";
    static constexpr const char* selectedModelKey = "Orvane.selectedModel";
    static constexpr const char* selectedStationKey = "Orvane.selectedStation";
    // The focus sessions completed on one local day, and that day (days since 1970-01-01).
    static constexpr const char* focusSessionsTodayKey = "Orvane.focusSessionsToday";
    static constexpr const char* focusSessionsDayKey = "Orvane.focusSessionsDay";

    // What the controller is built on. Every member has the desktop's default; tests and the
    // command line replace the parts they need.
    struct Options {
        std::optional<AppRuntime> runtime;  // absent: AppRuntime::resolve()
        std::chrono::milliseconds statusInterval{1'000};
        std::chrono::milliseconds signalInterval{45'000};
        // The audio output's sink; absent: the one ORVANE_AUDIO_SINK names (PulseAudio).
        std::function<std::unique_ptr<AudioSink>()> makeSink;
        // Absent: the X11 active window on $DISPLAY.
        std::unique_ptr<FrontmostApplicationSource> frontmost;
        // Absent: sleep and lock over D-Bus, display power over X11.
        std::unique_ptr<SystemPresenceMonitor> presence;
        // Absent: the calendar sources of "Orvane.calendarSources", else the default locations.
        std::unique_ptr<CalendarStore> calendarStore;
        // Whether a microphone is in use, asked on every status tick; absent: a
        // MicrophoneMonitor that follows the sound server's events.
        std::function<bool()> microphoneProbe;
        ModelDownloader::Options downloader;
        // The wall clock the signals read; absent: the system clock.
        std::function<std::chrono::system_clock::time_point()> now;
        // How long the sleep timer's fade lasts (tests shorten it to measure it whole).
        std::chrono::milliseconds sleepFade = SleepTimer::defaultFade;
        // Shows a desktop notification; absent: org.freedesktop.Notifications on the session bus.
        std::function<void(const QString& summary, const QString& body)> notify;
    };

    // With the desktop's defaults.
    MoodController();
    explicit MoodController(Options options, QObject* parent = nullptr);
    ~MoodController() override;
    MoodController(const MoodController&) = delete;
    MoodController& operator=(const MoodController&) = delete;

    // Begins monitoring and the two ticks; called once, at launch.
    Q_INVOKABLE void start();
    // Ends everything; called once, at termination. The engine fades out and stops.
    Q_INVOKABLE void stop();
    // Returns once every choice made so far is on disk (a session manager's save at logout).
    void writePreferences();

    // The user's pause or resume (transport, tray click, media keys).
    Q_INVOKABLE void setPaused(bool paused);
    Q_INVOKABLE void togglePaused() { setPaused(!userPaused_); }

    // Steering.
    Q_INVOKABLE void tickSignals();
    void setMode(Mode mode);
    Q_INVOKABLE void setModeRawValue(const QString& raw);
    Q_INVOKABLE void setManualWeight(const QString& anchorID, double weight);  // one slider; no push
    Q_INVOKABLE void pushManualWeights();
    Q_INVOKABLE void setStation(const QString& stationID) { (void)switchStation(stationID); }
    // The same, with why it could not switch (no such station, its file does not load, no
    // engine); nothing when it switched or already plays it.
    std::optional<QString> switchStation(const QString& stationID);
    // Reads the stations folder again: lists new and fixed files, names the broken ones,
    // brings back the chosen station once its file loads and, without an engine, tries to
    // build one. Runs by itself shortly after any change in the folder.
    Q_INVOKABLE void reloadStations();
    Q_INVOKABLE void stepStation(int delta);
    Q_INVOKABLE void openStationFile();
    Q_INVOKABLE void pushVolume(double volume);
    Q_INVOKABLE void syncDuckState(bool force);
    // The user's Shift Key: a new key at the next chord change.
    Q_INVOKABLE void freshenHarmony();

    // The sleep timer: stops playback `seconds` from now, the last minute a fade.
    Q_INVOKABLE void startSleepTimer(int seconds);
    Q_INVOKABLE void cancelSleepTimer();
    // A focus session of `seconds`, then its break; cancel ends either without a cue.
    Q_INVOKABLE void startFocusSession(int seconds);
    Q_INVOKABLE void cancelFocusSession();
    // Moves both to the clock's present: the status tick calls it every second.
    Q_INVOKABLE void advanceTimers();
    // Seconds left, -1 while off.
    int sleepRemaining() const;
    QString sleepText() const;
    // "off", "focus" or "break".
    QString focusPhase() const;
    int focusRemaining() const;
    QString focusText() const;
    int focusSessionsToday() const;
    const SleepTimer& sleepTimer() const { return sleepTimer_; }
    const FocusSession& focusSession() const { return focus_; }
    // The vector of the context signals alone, before a focus session's lean.
    const MoodVector& contextVector() const { return contextVector_; }

    // Status and the texts derived from it.
    Q_INVOKABLE void refreshStatus();
    QString formattedNowPlaying() const;
    QString contextSummary() const;
    QString symbolName() const;
    Q_INVOKABLE static QString displayName(const QString& anchorID);
    // The same texts as functions of what they read.
    static QString formattedNowPlaying(const EngineStatus& status);
    static QString contextSummary(const std::optional<QString>& frontmostAppName, AppBuckets::Bucket bucket,
                                  bool calendarAuthorized, double density);
    static QString symbolName(bool hasConnectionError, bool isDownloadingModel, const EngineStatus& status);

    // Models.
    void launchModel(MoodModelID model);
    Q_INVOKABLE void launchModel(const QString& modelRawValue);
    // Start Engine: builds the engine first when no station loaded before.
    Q_INVOKABLE void retryLaunch();
    void selectModel(MoodModelID model);
    Q_INVOKABLE void selectModel(const QString& modelRawValue);

    // Engine readings for the tray and D-Bus layers (not observable: read them on a timer).
    // Band levels 0…1, lowest band first; all zero without an engine.
    AudioOutputEngine::MeterLevels meterLevelArray() const;
    Q_INVOKABLE QVariantList meterLevels() const;

    // Typed readers of the observable fields.
    Mode mode() const { return mode_; }
    const EngineStatus& status() const { return status_; }
    QVariantMap statusMap() const;
    const MoodVector& vector() const { return vector_; }
    QVariantMap vectorMap() const;
    QString frontmostBundleID() const { return frontmostBundleID_.value_or(QString()); }
    QString frontmostAppName() const { return frontmostAppName_.value_or(QString()); }
    AppBuckets::Bucket bucket() const { return bucket_; }
    QString bucketName() const;
    double volume() const { return volume_; }
    // Null when absent.
    QString connectionError() const { return connectionError_.value_or(QString()); }
    // Problems the user should know of that do not stop the music: files that could not be
    // set up, preferences that cannot be saved or were set aside. Each is also printed once
    // on standard error.
    const QStringList& notices() const { return notices_; }
    const QString& unopenedStationFile() const { return unopenedStationFile_; }
    bool hasConnectionError() const { return connectionError_.has_value(); }
    bool calendarAuthorized() const { return calendarAuthorized_; }
    const std::map<QString, double>& manualWeights() const { return manualWeights_; }
    QVariantMap manualWeightsMap() const;
    void setManualWeightsMap(const QVariantMap& weights);
    QStringList anchorIDs() const { return anchorIDs_; }
    const std::vector<Station>& stations() const { return stations_; }
    QVariantList stationsList() const;
    bool autoDuckOnMic() const { return autoDuckOnMic_; }
    void setAutoDuckOnMic(bool enabled);
    bool harmonicGuideEnabled() const { return harmonicGuideEnabled_; }
    void setHarmonicGuideEnabled(bool enabled);
    QString harmonySummary() const { return harmonySummary_; }
    double currentPace() const { return currentPace_; }
    bool micActive() const { return micActive_; }
    MoodModelID selectedModel() const { return selectedModel_; }
    void setSelectedModel(MoodModelID model);
    QString selectedModelRawValue() const;
    void setSelectedModelRawValue(const QString& raw);
    bool isDownloadingModel() const { return isDownloadingModel_; }
    // Whether a model's files are complete in the models folder (reads the folder).
    bool isModelDownloaded(MoodModelID model) const { return downloader_->isDownloaded(model); }
    double downloadProgress() const { return downloadProgress_; }
    QString downloadMessage() const { return downloadMessage_; }
    QString downloadError() const { return downloadError_.value_or(QString()); }
    bool hasDownloadError() const { return downloadError_.has_value(); }

    bool userPaused() const { return userPaused_; }
    bool systemAway() const { return systemAway_; }
    bool appliedDuck() const { return appliedDuck_; }
    int micQuietTicks() const { return micQuietTicks_; }
    // The network outputs the preferences name: "Orvane.networkOutput" (snapcast://HOST[:PORT])
    // and "Orvane.broadcast" (icecast://HOST[:PORT]/MOUNT, the password from
    // ORVANE_ICECAST_PASSWORD_FILE); "Orvane.localPlayback" false keeps the speakers silent
    // while one is set. A bad address or a missing password becomes a notice. Call once,
    // before the model launches. Every output is titled with the station playing.
    void startNetworkOutputsFromPreferences();

    bool hasEngine() const { return engine_ != nullptr; }
    const AppRuntime& runtime() const { return runtime_; }
    // The engine, for the command line's status line and for tests; null without one.
    NativeAudioEngine* engine() const { return engine_.get(); }
    // Between `start` and `stop`.
    bool isRunning() const { return started_; }

signals:
    void modeChanged();
    void statusChanged();
    void vectorChanged();
    void frontmostBundleIDChanged();
    void frontmostAppNameChanged();
    void bucketChanged();
    void volumeChanged();
    void connectionErrorChanged();
    void noticesChanged();
    void unopenedStationFileChanged();
    void calendarAuthorizedChanged();
    void manualWeightsChanged();
    void anchorIDsChanged();
    void stationsChanged();
    void autoDuckOnMicChanged();
    void harmonicGuideEnabledChanged();
    void harmonySummaryChanged();
    void currentPaceChanged();
    void micActiveChanged();
    void selectedModelChanged();
    void isDownloadingModelChanged();
    void downloadProgressChanged();
    void downloadMessageChanged();
    void downloadErrorChanged();
    void userPausedChanged();
    void timersChanged();
    // A focus session ended (run out, or a meeting began): the cue has been played.
    void focusCuePlayed();
    // Any field the derived texts read has been assigned.
    void presentationChanged();
    // `start` has begun monitoring (emitted before the first status refresh); `stop` is ending
    // it (emitted before the engine fades out).
    void started();
    void stopped();

private:
    struct DownloadTask;

    // Runs a slot's body; an exception escaping it becomes the connection error shown.
    template <typename Body>
    void contain(const char* action, Body&& body);

    void readPreferences();
    void buildEngine(const std::string& stationID);
    void watchStationsFolder();
    void watchStationFiles();
    // Builds the engine when there is none (a station file fixed since); true when it did.
    bool buildMissingEngine();
    // The file "Edit Station…" opens: the chosen station's broken file while another plays
    // for it, else the playing station's, else (no engine) the first file that does not load.
    std::optional<std::filesystem::path> stationFileToEdit() const;
    void resetManualWeights();
    // The status and signal ticks run while started and not paused by the user.
    void updateTicks();
    void handleAwayChanged(bool away);
    void runDownload(const std::shared_ptr<DownloadTask>& task);
    void finishDownload(const std::weak_ptr<DownloadTask>& task, std::optional<Error> failure);
    void startEngine(MoodModelID model);
    void cancelDownload();
    std::chrono::system_clock::time_point now() const;
    void readFocusCount();
    void advanceSleepTimer(std::chrono::system_clock::time_point at);
    void advanceFocusSession(std::chrono::system_clock::time_point at);
    void findMeetingDuringFocus();
    void playFocusCue(const QString& summary, const QString& body);
    void storeFocusCount();
    // Emits timersChanged when what the surfaces show has changed.
    void publishTimers();
    // The vector from the context's and the focus session's lean, passed to the engine.
    void resteer();

    // Assignments: each notifies its observers.
    void assignStatus(const EngineStatus& status);
    void assignConnectionError(std::optional<QString> error);
    void addNotice(const QString& notice);
    // Sets a preference at once and has the writer thread save it (with any others of the
    // moment); a save that fails becomes a notice.
    void savePreference(const char* key, const QVariant& value);
    void assignDownloadError(std::optional<QString> error);
    void assignIsDownloadingModel(bool downloading);
    void assignDownloadProgress(double progress);
    void assignDownloadMessage(const QString& message);
    void assignStations(std::vector<Station> stations);
    void assignAnchorIDs(const QStringList& ids);
    void assignManualWeights(std::map<QString, double> weights);
    void assignMicActive(bool active);
    void assignVolume(double volume);
    void assignHarmonySummary(const QString& summary);
    void assignCurrentPace(double pace);
    void setUnopenedStationFile(const QString& path);

    Options options_;
    // Checked (and an oversized file set aside) before `settings_` reads the file.
    const std::optional<QString> preferencesNote_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<PreferenceWriter> preferenceWriter_;
    QStringList notices_;
    QString unopenedStationFile_;
    AppRuntime runtime_;

    Mode mode_ = Mode::Auto;
    EngineStatus status_;
    MoodVector vector_;
    MoodVector contextVector_;
    std::optional<QString> frontmostBundleID_;
    std::optional<QString> frontmostAppName_;
    AppBuckets::Bucket bucket_ = AppBuckets::Bucket::neutral;
    double volume_ = 1.0;
    std::optional<QString> connectionError_;
    bool calendarAuthorized_ = false;
    std::map<QString, double> manualWeights_;
    QStringList anchorIDs_;
    std::vector<Station> stations_;
    bool autoDuckOnMic_ = true;
    bool harmonicGuideEnabled_ = true;
    QString harmonySummary_;
    double currentPace_ = 0.5;
    bool micActive_ = false;
    MoodModelID selectedModel_ = MoodModelID::small;
    bool isDownloadingModel_ = false;
    double downloadProgress_ = 0.0;
    QString downloadMessage_;
    std::optional<QString> downloadError_;

    std::unique_ptr<ModelDownloader> downloader_;
    std::unique_ptr<ContextSignals> signals_;
    std::unique_ptr<NativeAudioEngine> engine_;
    std::unique_ptr<MicrophoneMonitor> microphones_;
    bool userPaused_ = false;
    bool systemAway_ = false;
    QTimer statusTimer_;
    QTimer signalTimer_;
    SignalSourceNotifiers signalNotifiers_;
    std::shared_ptr<DownloadTask> downloadTask_;
    std::vector<std::shared_ptr<DownloadTask>> endingDownloads_;  // cancelled, their threads not yet joined
    std::mutex downloadRunMutex_;
    int micQuietTicks_ = 0;
    bool appliedDuck_ = false;
    bool started_ = false;
    // The station the user chose (the preference), kept while its file does not load and
    // another plays in its place.
    QString chosenStationID_;
    QFileSystemWatcher stationsWatcher_;
    QTimer stationsSettle_;  // one reading after a burst of changes

    SleepTimer sleepTimer_;
    FocusSession focus_;
    std::optional<std::chrono::system_clock::time_point> meetingStart_;
    // What timersChanged last told: the phases and the minutes shown.
    std::tuple<int, long long, int, long long, int> shownTimers_{};
};

}  // namespace orvane
