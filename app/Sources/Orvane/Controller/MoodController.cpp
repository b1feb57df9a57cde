/*
 * Joins the audio engine, the context signals, the stored preferences and the model downloads into
 * one state that a user interface can show. Construction reads the preferences and builds the
 * engine; start begins the timers, whose ticks sample the context, steer the engine and copy its
 * snapshot into the status. User actions change the engine first and then refresh that copy. State
 * is changed through the assign methods, which emit the matching signal, and work from other
 * threads arrives as queued calls. The engine may be missing when no station loads, so methods
 * check for it and a later action can build it.
 */
#include "Controller/MoodController.h"

#include "Audio/NetworkOutput.h"
#include "Audio/NullSink.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Audio/MicrophoneMonitor.h"
#include "Engine/NativeAudioEngine.h"
#include "Engine/NowPlayingText.h"
#include "Platform/DesktopSignalSources.h"
#include "Platform/FileOpener.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Shell/Error.h"
#include "Signals/ContextSignals.h"
#include "Stations/StationSpec.h"

namespace orvane {

// The limit is declared in both classes; the build fails if one is changed without the other.
static_assert(MoodController::maxManualWeight == NativeAudioEngine::maxManualWeight);

namespace {

QString separator() { return QStringLiteral(" \u00b7 "); }
// Termination waits until the engine has faded out and stopped its output, so a file sink
// is complete and the sound server's stream closed.
constexpr std::chrono::milliseconds engineStopTimeout{3000};

// An engine that reports its changes (ready, error, station) from its worker gets a handler
// that refreshes the status on the controller's thread at once, rather than at the next tick.
template <typename Engine>
void setEngineChangeHandler(Engine& engine, std::function<void()> handler) {
    // For an engine type without setChangeHandler this compiles to nothing, and its changes show
    // up at the next status tick.
    if constexpr (requires { engine.setChangeHandler(std::function<void()>()); }) engine.setChangeHandler(std::move(handler));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::optional<QString> qs(const std::optional<std::string>& text) {
    return text ? std::optional<QString>(qs(*text)) : std::nullopt;
}

QStringList qsList(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items) list.push_back(qs(item));
    return list;
}

// The anchor ids of a station file read on its own, for when the engine could not be built:
// every string "id" of the objects of "anchors", in order; nothing on any failure.
QStringList anchorIDsOfFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return {};
    // The last argument turns exceptions off: malformed JSON yields a discarded value, which the
    // object check below rejects.
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (!root.is_object()) return {};
    const auto anchors = root.find("anchors");
    if (anchors == root.end() || !anchors->is_array()) return {};
    QStringList ids;
    for (const nlohmann::json& anchor : *anchors) {
        // One anchor that is no object empties the whole list, whereas an object without a string
        // id is merely skipped.
        if (!anchor.is_object()) return {};
        const auto id = anchor.find("id");
        if (id != anchor.end() && id->is_string()) ids.push_back(qs(id->get<std::string>()));
    }
    return ids;
}

QString capitalized(const QString& word) {
    if (word.isEmpty()) return word;
    // The rest is lowered as well, so "RAIN" becomes "Rain".
    return word.left(1).toUpper() + word.mid(1).toLower();
}

QString preparingMessage(MoodModelID model) {
    return model == MoodModelID::base ? QStringLiteral("Preparing Base (2.6 GB) download\u2026")
                                      : QStringLiteral("Preparing Small (442 MB) download\u2026");
}

}  // namespace

// One model download: the thread that runs it and whether the controller gave up on it.
struct MoodController::DownloadTask {
    MoodModelID model;
    // Set on the controller's thread and read on the download thread, hence atomic.
    std::atomic<bool> cancelled{false};
    std::thread thread;

    explicit DownloadTask(MoodModelID m) : model(m) {}
    ~DownloadTask() {
        // Blocks until the run has returned. Dropping the last owner of a task is therefore what
        // waits for its thread.
        if (thread.joinable()) thread.join();
    }
};

// MARK: - Containment

// A slot is reached from QML, D-Bus and timers: nothing may unwind out of it into Qt's event
// loop. The engine's own errors are shown as they are; anything else as what was being done.
template <typename Body>
void MoodController::contain(const char* action, Body&& body) {
    // Whatever the body changed before it threw stays changed. Calls may nest: an inner contain
    // shows its own error and the outer body carries on after it.
    try {
        body();
    } catch (const Error& error) {
        assignConnectionError(qs(error.description()));
    } catch (const std::exception& error) {
        assignConnectionError(QStringLiteral("Unexpected error while %1: %2")
                                  .arg(QLatin1String(action), QString::fromUtf8(error.what())));
    } catch (...) {
        assignConnectionError(QStringLiteral("Unexpected error while %1").arg(QLatin1String(action)));
    }
}

// MARK: - Mode

QString MoodController::rawValue(Mode mode) {
    return mode == Mode::Manual ? QStringLiteral("Manual") : QStringLiteral("Auto");
}

std::optional<MoodController::Mode> MoodController::modeFromRawValue(const QString& raw) {
    // The match is exact, including case; other text gives nothing, and setModeRawValue then
    // leaves the mode alone.
    if (raw == QLatin1String("Auto")) return Mode::Auto;
    if (raw == QLatin1String("Manual")) return Mode::Manual;
    return std::nullopt;
}

QStringList MoodController::modeRawValues() { return {rawValue(Mode::Auto), rawValue(Mode::Manual)}; }

// MARK: - Construction

MoodController::MoodController() : MoodController(Options{}) {}

// Leaves a complete but idle controller: the timers are configured and connected here, and begin
// to run in start.
MoodController::MoodController(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      preferencesNote_(QSettingsPreferenceStore::checkApplicationFile()),
      settings_(QSettingsPreferenceStore::applicationSettings()),
      preferenceWriter_(std::make_unique<PreferenceWriter>(*settings_)),
      runtime_(options_.runtime ? *options_.runtime : AppRuntime::resolve()) {
    // These are the inputs of formattedNowPlaying, contextSummary and symbolName, so a view that
    // shows those texts needs to follow a single signal.
    for (auto presentationInput :
         {&MoodController::statusChanged, &MoodController::connectionErrorChanged,
          &MoodController::isDownloadingModelChanged, &MoodController::frontmostAppNameChanged,
          &MoodController::bucketChanged, &MoodController::calendarAuthorizedChanged, &MoodController::vectorChanged}) {
        connect(this, presentationInput, this, &MoodController::presentationChanged);
    }

    connect(preferenceWriter_.get(), &PreferenceWriter::saveFailed, this, &MoodController::addNotice);
    if (preferencesNote_) addNotice(*preferencesNote_);
    if (runtime_.seedingError) addNotice(qs(runtime_.seedingError->description()));
    sleepTimer_ = SleepTimer(options_.sleepFade);
    // Has to come before buildEngine, which passes on the selected model and the harmony setting.
    readPreferences();
    readFocusCount();
    downloader_ = std::make_unique<ModelDownloader>(runtime_.modelsRoot, options_.downloader);
    // A supplied probe replaces the monitor. syncDuckState makes the same choice, so microphones_
    // is used there only when it was created here.
    if (!options_.microphoneProbe) {
        microphones_ = std::make_unique<MicrophoneMonitor>([this](bool) {
            // The call is queued, so the duck state is worked out on the controller's thread
            // whichever thread reports the microphone.
            QMetaObject::invokeMethod(this, [this] { syncDuckState(false); }, Qt::QueuedConnection);
        });
        // From the start and until destruction, so every reading of the state is current.
        microphones_->start();
    }
    signals_ = DesktopSignalSources::makeContextSignals(runtime_.appsConfigURL, std::move(options_.frontmost),
                                                        std::move(options_.calendarStore), std::move(options_.presence),
                                                        options_.now);

    // A missing, empty or non-text value falls back to the default station.
    const QVariant stored = settings_->value(QLatin1String(selectedStationKey));
    chosenStationID_ = stored.typeId() == QMetaType::QString && !stored.toString().isEmpty()
                           ? stored.toString()
                           : QString::fromLatin1(defaultStationID);
    buildEngine(chosenStationID_.toStdString());
    // Needs the anchor ids that buildEngine has just assigned.
    resetManualWeights();
    watchStationsFolder();

    statusTimer_.setInterval(static_cast<int>(options_.statusInterval.count()));
    signalTimer_.setInterval(static_cast<int>(options_.signalInterval.count()));
    connect(&statusTimer_, &QTimer::timeout, this, [this] {
        // Has its own guard so that a failing poll does not keep the status refresh and the timers
        // below from running.
        contain("reading the context", [this] { signals_->poll(); });
        refreshStatus();
        advanceTimers();
    });
    connect(&signalTimer_, &QTimer::timeout, this, &MoodController::tickSignals);
}

MoodController::~MoodController() {
    // The handler goes first, so the engine posts no further refresh to an object being torn down.
    if (engine_) setEngineChangeHandler(*engine_, nullptr);
    stop();
    downloader_->cancel();
    endingDownloads_.clear();  // joins their threads
}

void MoodController::readPreferences() {
    auto storedBool = [this](const char* key) {
        const QString name = QLatin1String(key);
        // A switch that was never stored counts as on.
        return settings_->contains(name) ? settings_->value(name).toBool() : true;
    };
    autoDuckOnMic_ = storedBool(autoDuckOnMicKey);
    harmonicGuideEnabled_ = storedBool(harmonicGuideEnabledKey);
    const QVariant model = settings_->value(QLatin1String(selectedModelKey));
    // Only the exact raw value of the base model selects it. Anything else, including a value of
    // another type, means the small model.
    const bool base = model.typeId() == QMetaType::QString &&
                      model.toString() == QString::fromStdString(MoodModelID(MoodModelID::base).rawValue());
    selectedModel_ = base ? MoodModelID::base : MoodModelID::small;
}

void MoodController::buildEngine(const std::string& stationID) {
    // Clears an earlier failure first, since this also runs again after the station files have
    // changed.
    assignConnectionError(std::nullopt);
    try {
        engine_ = std::make_unique<NativeAudioEngine>(runtime_.stationsDir, runtime_.rvqURL, runtime_.embeddingsURL,
                                                      stationID, selectedModel_,
                                                      options_.makeSink ? options_.makeSink() : nullptr);
    } catch (const Error& error) {
        assignConnectionError(QStringLiteral("Could not load stations: ") + qs(error.description()));
    } catch (const std::exception& error) {
        assignConnectionError(QStringLiteral("Could not load stations: ") + QString::fromUtf8(error.what()));
    }
    // Without an engine the lists are read straight from the files, so there is still something to
    // show. The status keeps its former value.
    if (!engine_) {
        assignStations(StationSpec::listStations(runtime_.stationsDir));
        assignAnchorIDs(anchorIDsOfFile(runtime_.stationsDir / fallbackStationFile));
        return;
    }
    engine_->setHarmonicGuideEnabled(harmonicGuideEnabled_);
    setEngineChangeHandler(*engine_, [this] {
        // Queued because the engine calls the handler from its worker, while the status belongs to
        // the controller's thread.
        QMetaObject::invokeMethod(this, &MoodController::refreshStatus, Qt::QueuedConnection);
    });
    assignStations(engine_->allStations());
    assignAnchorIDs(qsList(engine_->currentSpec().anchorOrder));
    assignStatus(engine_->snapshot());
}

// Saving one file can raise several notifications. Each restarts the single-shot timer, so the
// reload runs once, after a full interval without further changes.
void MoodController::watchStationsFolder() {
    stationsSettle_.setSingleShot(true);
    stationsSettle_.setInterval(stationsSettleInterval);
    connect(&stationsSettle_, &QTimer::timeout, this, &MoodController::reloadStations);
    auto changed = [this] { stationsSettle_.start(); };
    connect(&stationsWatcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(&stationsWatcher_, &QFileSystemWatcher::fileChanged, this, changed);
    watchStationFiles();
}

void MoodController::watchStationFiles() {
    // The folder for added, removed and renamed files (most editors save by renaming), and
    // every station file for an edit in place.
    const QString folder = QString::fromStdString(runtime_.stationsDir.string());
    QStringList files;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        files.push_back(info.absoluteFilePath());
    }
    // A copy taken before any removal, so both loops compare against the same list. The watcher
    // drops a file that was renamed or deleted, so a file replaced on saving is missing here and
    // is added again below.
    const QStringList watched = stationsWatcher_.files();
    for (const QString& file : watched) {
        if (!files.contains(file)) stationsWatcher_.removePath(file);
    }
    for (const QString& file : files) {
        if (!watched.contains(file)) stationsWatcher_.addPath(file);
    }
    // The watcher also forgets a folder that is deleted. It is added again once it exists,
    // provided something calls this method.
    if (stationsWatcher_.directories().isEmpty() && QFileInfo(folder).isDir()) stationsWatcher_.addPath(folder);
}

// True only when this call created the engine. Callers use that to launch the model once for a new
// engine, and do nothing extra for one that already existed.
bool MoodController::buildMissingEngine() {
    if (engine_) return false;
    buildEngine(chosenStationID_.toStdString());
    if (!engine_) return false;
    resetManualWeights();
    return true;
}

void MoodController::reloadStations() {
    // Comes first, before any early return, so the watch list is current even while no engine can
    // be built.
    watchStationFiles();
    if (!engine_) {
        // Before start the engine is built but no model is launched.
        if (buildMissingEngine() && started_) launchModel(selectedModel_);
        return;
    }
    if (engine_->rescanStations()) assignStations(engine_->allStations());
    const bool chosenListed = std::any_of(stations_.begin(), stations_.end(),
                                          [this](const Station& s) { return qs(s.id) == chosenStationID_; });
    // The chosen station is listed but another one plays, for instance because its file was broken
    // until this edit. Try the switch again; a refusal is ignored here because nobody asked for it
    // just now.
    if (chosenListed && qs(status_.station) != chosenStationID_) (void)switchStation(chosenStationID_);
    refreshStatus();
}

void MoodController::retryLaunch() {
    // The result is not needed: the model is launched again whether the engine is new or old.
    buildMissingEngine();
    if (engine_) launchModel(selectedModel_);
}

void MoodController::resetManualWeights() {
    std::map<QString, double> weights;
    for (const QString& id : anchorIDs_) weights[id] = 0.0;
    // The first anchor gets the full weight and the others 0, so the manual mode always has
    // something to play when there are anchors.
    if (!anchorIDs_.isEmpty()) weights[anchorIDs_.front()] = 1.0;
    assignManualWeights(std::move(weights));
}

// MARK: - Lifecycle

void MoodController::start() {
    // A second call does nothing, which keeps the signal sources from being started twice.
    if (started_) return;
    started_ = true;
    // The calendar answer may come after the controller is gone; the guarded pointer is then null
    // and the answer is dropped.
    QPointer<MoodController> self(this);
    signals_->requestCalendarAccess([self](bool granted) {
        if (!self) return;
        self->calendarAuthorized_ = granted;
        emit self->calendarAuthorizedChanged();
    });
    signals_->start([self](bool away) {
        if (self) self->handleAwayChanged(away);
    });
    signalNotifiers_.watch(*signals_);
    emit started();
    refreshStatus();
    updateTicks();
}

void MoodController::updateTicks() {
    // Paused by the user, nothing a listener sees changes by itself: the events (engine,
    // microphone, presence, the stations folder) carry what does. Away (lock, sleep, displays
    // off) keeps the status tick, which looks at the display power, and so does a running
    // sleep timer or focus session, whose countdown and cues go on through a pause.
    const bool timing = sleepTimer_.isActive() || focus_.isActive();
    const bool ticking = started_ && (!userPaused_ || timing);
    // The two timers are started and stopped together, so the status timer speaks for both.
    // Without this return, a repeated call would restart their intervals.
    if (ticking == statusTimer_.isActive()) return;
    if (!ticking) {
        statusTimer_.stop();
        signalTimer_.stop();
        return;
    }
    statusTimer_.start();
    signalTimer_.start();
    // Samples at once, so that after a start or a resume the steering does not wait a whole
    // interval on an old context.
    signals_->poll();
    tickSignals();
}

void MoodController::writePreferences() { preferenceWriter_->waitUntilSaved(); }

void MoodController::stop() {
    // Cleared before anything else, so a station reload from here on launches no model.
    started_ = false;
    statusTimer_.stop();
    signalTimer_.stop();
    signalNotifiers_.clear();
    signals_->stop();
    cancelDownload();
    downloader_->cancel();
    // Announced before the wait below, so a preference that a directly connected listener stores
    // in response is still saved.
    emit stopped();
    preferenceWriter_->waitUntilSaved();
    // Last, because it can take up to the timeout of 3 seconds.
    if (engine_) engine_->fadeOutAndStop(engineStopTimeout);
}

// MARK: - Pause

void MoodController::setPaused(bool paused) {
    contain("pausing or resuming", [&] {
        if (userPaused_ != paused) {
            userPaused_ = paused;
            emit userPausedChanged();
            updateTicks();
        }
        // The engine rests while either reason holds. If the user resumes while the system is
        // away, userPaused_ becomes false but the result stays true, so the engine remains paused
        // until handleAwayChanged reports the return.
        const bool effective = paused || systemAway_;
        if (effective == status_.paused) return;
        if (engine_) engine_->setPaused(effective);
        refreshStatus();
    });
}

void MoodController::handleAwayChanged(bool away) {
    systemAway_ = away;
    // A pause chosen by the user survives the return: away false with userPaused_ true still
    // pauses.
    if (engine_) engine_->setPaused(away || userPaused_);
    refreshStatus();
}

// MARK: - Assignment side effects

void MoodController::addNotice(const QString& notice) {
    // The same text is reported once, so a problem that recurs does not fill the list or the error
    // stream.
    if (notices_.contains(notice)) return;
    notices_.append(notice);
    std::fprintf(stderr, "%s\n", notice.toUtf8().constData());
    emit noticesChanged();
}

void MoodController::savePreference(const char* key, const QVariant& value) {
    // The value is readable from settings_ right away, while the writing is left to the preference
    // writer. stop and writePreferences wait for it.
    settings_->setValue(QLatin1String(key), value);
    preferenceWriter_->requestSave();
}

void MoodController::setAutoDuckOnMic(bool enabled) {
    contain("changing the microphone ducking", [&] {
        autoDuckOnMic_ = enabled;
        savePreference(autoDuckOnMicKey, enabled);
        emit autoDuckOnMicChanged();
        // Forced, so the engine receives the result even when the target has not changed.
        // Switching the option off releases the duck at once, without the quiet ticks.
        syncDuckState(true);
    });
}

void MoodController::setHarmonicGuideEnabled(bool enabled) {
    contain("changing In-Key Harmony", [&] {
        harmonicGuideEnabled_ = enabled;
        savePreference(harmonicGuideEnabledKey, enabled);
        emit harmonicGuideEnabledChanged();
        if (engine_) {
            engine_->setHarmonicGuideEnabled(enabled);
            // Read after the engine has taken the new setting, so the text describes the harmony
            // now in force.
            assignHarmonySummary(qs(engine_->harmonyText()));
        } else {
            assignHarmonySummary(enabled ? QString() : QString::fromLatin1(NativeAudioEngine::freeHarmonyText));
        }
    });
}

// Only records the choice. selectModel is the one that also stops the engine and launches the new
// model.
void MoodController::setSelectedModel(MoodModelID model) {
    selectedModel_ = model;
    savePreference(selectedModelKey, qs(model.rawValue()));
    emit selectedModelChanged();
}

QString MoodController::selectedModelRawValue() const { return qs(selectedModel_.rawValue()); }

void MoodController::setSelectedModelRawValue(const QString& raw) {
    if (auto model = MoodModelID::fromRawValue(raw.toStdString())) setSelectedModel(*model);
}

void MoodController::setManualWeightsMap(const QVariantMap& weights) {
    std::map<QString, double> values;
    for (auto it = weights.begin(); it != weights.end(); ++it) values[it.key()] = it.value().toDouble();
    // Replaces the whole map, so an anchor left out of the argument loses its entry. The engine
    // hears of it when pushManualWeights runs.
    assignManualWeights(std::move(values));
}

void MoodController::setManualWeight(const QString& anchorID, double weight) {
    std::map<QString, double> values = manualWeights_;
    // NaN and infinity become 0, since one such value would spoil the whole blend.
    values[anchorID] = std::isfinite(weight) ? weight : 0.0;
    assignManualWeights(std::move(values));
}

// MARK: - Steering

void MoodController::tickSignals() {
    contain("reading the context", [&] {
        const ContextSignals::Sample sample = signals_->sample();
        frontmostBundleID_ = sample.application ? qs(sample.application->identifier) : std::nullopt;
        emit frontmostBundleIDChanged();
        frontmostAppName_ = sample.application ? qs(sample.application->localizedName) : std::nullopt;
        emit frontmostAppNameChanged();
        bucket_ = sample.activity.dominant;
        emit bucketChanged();
        contextVector_ = sample.vector;
        // Runs before resteer, so the steering already takes account of a meeting found in this
        // sample.
        if (focus_.phase() == FocusSession::Phase::focus) findMeetingDuringFocus();
        resteer();
    });
}

void MoodController::setMode(Mode mode) {
    contain("changing the mode", [&] {
        mode_ = mode;
        emit modeChanged();
        if (engine_) engine_->setMode(mode == Mode::Manual ? "manual" : "auto");
        if (mode == Mode::Manual) {
            pushManualWeights();
        } else {
            // Samples the context immediately, so that the automatic mode takes over with a
            // current vector and not at the next tick.
            tickSignals();
        }
    });
}

void MoodController::setModeRawValue(const QString& raw) {
    if (auto mode = modeFromRawValue(raw)) setMode(*mode);
}

void MoodController::pushManualWeights() {
    contain("applying the weights", [&] {
        NativeAudioEngine::Weights weights;
        for (const auto& [id, weight] : manualWeights_) {
            // Weights at or below the floor are left out and not sent as zeros.
            if (weight > manualWeightFloor) weights[id.toStdString()] = weight;
        }
        // With nothing above the floor the engine is not called and keeps the blend it has, so
        // moving all sliders to zero does not silence it.
        if (weights.empty() || !engine_) return;
        engine_->setManualWeights(weights);
    });
}

// Returns the reason when the switch is refused, and nothing when it succeeds or the station
// already plays. The steps run in a fixed order: the engine accepts the station first, and only
// then are the choice, the lists and the weights updated.
std::optional<QString> MoodController::switchStation(const QString& stationID) {
    std::optional<QString> refusal;
    contain("switching the station", [&] {
        const std::string id = stationID.toStdString();
        // No station may have loaded so far, so this is another chance to build the engine.
        // launchModel catches its own errors, and the switch goes on after it.
        if (buildMissingEngine() && started_) launchModel(selectedModel_);
        if (!engine_) {
            refusal = connectionError_.value_or(QStringLiteral("No station loads"));
            return;
        }
        if (id == status_.station) return;
        try {
            engine_->setStation(id);
        } catch (const Error& error) {
            // The playing station plays on; the broken file is named among the problems.
            if (engine_->rescanStations()) assignStations(engine_->allStations());
            refreshStatus();
            refusal = QStringLiteral("Station \u201c%1\u201d does not load: %2").arg(stationID, qs(error.description()));
            return;
        }
        // Stored only after the engine has accepted the station, so a refused one does not become
        // the choice for the next start.
        chosenStationID_ = stationID;
        savePreference(selectedStationKey, stationID);
        assignStations(engine_->allStations());
        const QStringList anchors = qsList(engine_->currentSpec().anchorOrder);
        // Stations with the same anchors in the same order keep the slider values; any other list
        // resets them.
        if (anchors != anchorIDs_) {
            assignAnchorIDs(anchors);
            resetManualWeights();
        }
        // The new station starts from its automatic blend; in the manual mode the sliders are
        // what plays, so they are pushed (kept for the same anchors, else reset to the first).
        if (mode_ == Mode::Auto) {
            engine_->setVector(vector_.asMap());
        } else {
            pushManualWeights();
        }
        refreshStatus();
    });
    return refusal;
}

void MoodController::stepStation(int delta) {
    if (stations_.empty()) return;
    const auto n = static_cast<long>(stations_.size());
    const auto current = std::find_if(stations_.begin(), stations_.end(),
                                      [this](const Station& s) { return s.id == status_.station; });
    // A playing station that is not in the list counts as position 0, so a step of 1 leads to the
    // second entry.
    const long i = current == stations_.end() ? 0 : current - stations_.begin();
    // ((i + delta) mod n) for any delta, also one far below -n.
    const long target = ((i + delta) % n + n) % n;
    setStation(qs(stations_[static_cast<std::size_t>(target)].id));
}

std::optional<std::filesystem::path> MoodController::stationFileToEdit() const {
    // Without an engine the folder is scanned directly, so a broken file can still be found and
    // opened.
    const std::vector<StationSpec::Problem> problems =
        engine_ ? engine_->stationProblems() : StationSpec::scanStations(runtime_.stationsDir).problems;
    const std::string chosen = chosenStationID_.toStdString();
    if (!engine_ || status_.station != chosen) {
        // The chosen station's file, when it is the broken one; without an engine any broken file.
        const auto chosenFile = StationSpec::fileForStationID(runtime_.stationsDir, chosen);
        for (const StationSpec::Problem& problem : problems) {
            if (chosenFile && problem.file == *chosenFile) return problem.file;
        }
        // None of the problems is the chosen station's file, so the first one will do. With an
        // engine the search continues with the station that plays.
        if (!engine_) return problems.empty() ? std::nullopt : std::optional(problems.front().file);
    }
    const bool listed = std::any_of(stations_.begin(), stations_.end(),
                                    [this](const Station& s) { return s.id == status_.station; });
    // A station can play on after its file has left the list; there is then nothing to open.
    if (!listed) return std::nullopt;
    return engine_->currentSpec().path;
}

void MoodController::openStationFile() {
    contain("opening the station file", [&] {
        const auto file = stationFileToEdit();
        if (!file) return;
        const QString path = QString::fromStdString(file->string());
        // Forgets the previous failure before the new attempt, so a path shown afterwards belongs
        // to this one.
        setUnopenedStationFile(QString());
        platform::FileOpener::open(QUrl::fromLocalFile(path), this, [this, path](const QString& reason) {
            std::fprintf(stderr, "orvane: the desktop could not open %s: %s\n", path.toUtf8().constData(),
                         reason.toUtf8().constData());
            setUnopenedStationFile(path);
        });
    });
}

void MoodController::setUnopenedStationFile(const QString& path) {
    if (path == unopenedStationFile_) return;
    unopenedStationFile_ = path;
    emit unopenedStationFileChanged();
}

void MoodController::pushVolume(double volume) {
    contain("changing the volume", [&] {
        double v = volume > 0 ? volume : 0.0;  // NaN and -0.0 fail the comparison too: both end as 0.0
        // The accepted range is 0 to 1: a request of 1.7 ends as 1.0.
        v = std::min(v, 1.0);
        // Assigned without waiting for a snapshot, so the control follows the hand. refreshStatus
        // later corrects it only if the engine's value differs by more than the threshold.
        assignVolume(v);
        if (engine_) engine_->output().setVolume(static_cast<float>(v));
    });
}

// Ducks as soon as the microphone is in use and releases only after several quiet calls in a row.
// Calls come from the status refresh and from the microphone monitor, so the delay is measured in
// calls and not in time.
void MoodController::syncDuckState(bool force) {
    contain("checking the microphone", [&] {
        const bool mic = options_.microphoneProbe ? options_.microphoneProbe() : microphones_->isActive();
        if (mic != micActive_) assignMicActive(mic);
        bool target = false;
        if (!autoDuckOnMic_) {
            micQuietTicks_ = 0;
        } else if (mic) {
            micQuietTicks_ = 0;
            target = true;
        } else if (appliedDuck_) {
            micQuietTicks_ += 1;
            // Were the limit 3, the first two quiet calls would keep the duck and the third
            // release it. Any active reading in between starts the count again.
            target = micQuietTicks_ < duckReleaseTicks;
        }
        // Both copies must agree before the work is skipped: what was last sent to the engine, and
        // what its status shows. They can differ when a fresh snapshot has just replaced the
        // status.
        if (!force && target == appliedDuck_ && status_.ducked == target) return;
        if (engine_) engine_->output().setDucked(target);
        appliedDuck_ = target;
        if (status_.ducked != target) {
            // Corrects the shown status at once, so views need not wait for the next snapshot.
            // Only the ducked field changes.
            EngineStatus repaired = status_;
            repaired.ducked = target;
            assignStatus(repaired);
        }
    });
}

void MoodController::freshenHarmony() {
    contain("shifting the key", [&] {
        if (engine_) engine_->freshenHarmony();
    });
}

// MARK: - Status

void MoodController::refreshStatus() {
    contain("reading the engine status", [&] {
        if (!engine_) return;
        const EngineStatus snapshot = engine_->snapshot();
        // The uptime alone is no change to tell anyone: kept, not announced.
        EngineStatus sameUptime = status_;
        // Comparing with the uptime made equal leaves just the differences worth a signal.
        sameUptime.uptimeSeconds = snapshot.uptimeSeconds;
        if (snapshot != sameUptime) {
            assignStatus(snapshot);
        } else {
            status_.uptimeSeconds = snapshot.uptimeSeconds;
        }
        if (snapshot.error) {
            assignConnectionError(qs(*snapshot.error));
        } else if (!isDownloadingModel_ && !downloadError_) {
            // While a download runs or after it has failed, the message stays as it is. Otherwise
            // a snapshot without an error clears it, so other messages last until the next
            // refresh.
            assignConnectionError(std::nullopt);
        }
        if (stations_.empty()) assignStations(engine_->allStations());
        // Small differences are ignored so that rounding in the engine's value does not move the
        // volume control. The pace below is treated the same way.
        if (std::abs(snapshot.volume - volume_) > volumeChangeThreshold) assignVolume(snapshot.volume);
        const QString summary = qs(engine_->harmonyText());
        if (summary != harmonySummary_) assignHarmonySummary(summary);
        const double pace = engine_->activePace();
        if (std::abs(pace - currentPace_) > paceChangeThreshold) assignCurrentPace(pace);
        // This regular call is what lets the quiet ticks add up after the microphone has closed.
        syncDuckState(false);
    });
}

QString MoodController::formattedNowPlaying() const { return formattedNowPlaying(status_); }

QString MoodController::formattedNowPlaying(const EngineStatus& status) {
    // Checked first, so weights or titles of an engine that is not ready are not shown.
    if (!status.ready) return QStringLiteral("Warming Up MLX\u2026");
    if (status.weights.empty()) return qs(status.nowPlaying);
    const auto shownName = [](const std::string& id) { return displayName(qs(id)).toStdString(); };
    QStringList parts;
    for (const std::string& entry : weightEntries(status.weights, status.weights.size(), shownName)) {
        parts.push_back(qs(entry));
    }
    return parts.join(separator());
}

QString MoodController::displayName(const QString& anchorID) {
    QStringList words;
    // Empty pieces are skipped: "warm__keys" and "warm_keys" both become "Warm Keys".
    for (const QString& piece : anchorID.split(QLatin1Char('_'), Qt::SkipEmptyParts)) words.push_back(capitalized(piece));
    return words.join(QLatin1Char(' '));
}

QString MoodController::contextSummary() const {
    return contextSummary(frontmostAppName_, bucket_, calendarAuthorized_, vector_.density);
}

QString MoodController::contextSummary(const std::optional<QString>& frontmostAppName, AppBuckets::Bucket bucket,
                                       bool calendarAuthorized, double density) {
    QStringList parts;
    if (frontmostAppName && !frontmostAppName->isEmpty()) parts.push_back(*frontmostAppName);
    parts.push_back(capitalized(QString::fromLatin1(AppBuckets::name(bucket))));
    if (calendarAuthorized) {
        // The limits belong to the upper range: a density of exactly 0.1 is light and 0.6 is busy.
        // Without calendar access no schedule is claimed at all.
        parts.push_back(density < 0.1   ? QStringLiteral("Clear schedule")
                        : density < 0.6 ? QStringLiteral("Light schedule")
                                        : QStringLiteral("Busy schedule"));
    }
    return parts.join(separator());
}

QString MoodController::symbolName() const {
    return symbolName(connectionError_.has_value(), isDownloadingModel_, status_);
}

QString MoodController::symbolName(bool hasConnectionError, bool isDownloadingModel, const EngineStatus& status) {
    // An error outranks everything else. After that a running download shows the hourglass even if
    // the engine is ready, and a pause is shown only for a ready engine.
    if (hasConnectionError) return QStringLiteral("exclamationmark.triangle");
    if (!isDownloadingModel && status.ready) {
        return status.paused ? QStringLiteral("pause.circle") : QStringLiteral("waveform");
    }
    return QStringLiteral("hourglass");
}

// MARK: - Models

void MoodController::launchModel(MoodModelID model) {
    contain("launching the model", [&] {
        if (!engine_) return;
        // Each launch starts with both messages cleared. The download error has to go too, or
        // refreshStatus would keep holding on to the connection error.
        assignDownloadError(std::nullopt);
        assignConnectionError(std::nullopt);
        if (downloader_->isDownloaded(model)) {
            assignIsDownloadingModel(false);
            startEngine(model);
            return;
        }
        assignIsDownloadingModel(true);
        assignDownloadProgress(firstDownloadProgress);
        assignDownloadMessage(preparingMessage(model));

        auto task = std::make_shared<DownloadTask>(model);
        // Moves a running task aside before the new one takes its place. This does not wait: the
        // old thread is joined later.
        cancelDownload();
        downloadTask_ = task;
        runDownload(task);
    });
}

void MoodController::runDownload(const std::shared_ptr<DownloadTask>& task) {
    // The thread holds the task only weakly: the controller owns it and joins the thread
    // before letting go. What the thread learns reaches the controller as queued calls.
    std::weak_ptr<DownloadTask> weak = task;
    // The thread uses this plain pointer throughout. It stays valid because the task's destructor
    // joins the thread before the members go.
    DownloadTask* running = task.get();
    task->thread = std::thread([this, weak, running] {
        // One run at a time: a superseded run still starting would otherwise supersede the
        // new one inside the downloader.
        std::lock_guard serial(downloadRunMutex_);
        if (running->cancelled) {
            // The completion is queued even for a run that never began, because finishDownload is
            // what removes the task from endingDownloads_.
            QMetaObject::invokeMethod(this, [this, weak] { finishDownload(weak, std::nullopt); }, Qt::QueuedConnection);
            return;
        }
        auto onProgress = [this, weak, running](const ModelDownloader::ProgressUpdate& update) {
            // A cancel that came between the check above and the run's start.
            if (running->cancelled) downloader_->cancel();
            QMetaObject::invokeMethod(
                this,
                [this, weak, fraction = update.fraction, message = qs(update.message)] {
                    auto task = weak.lock();
                    // An update may still be in the queue when its run is cancelled; showing it
                    // would overwrite the progress of the next download.
                    if (!task || task->cancelled) return;
                    assignDownloadProgress(fraction);
                    assignDownloadMessage(message);
                },
                Qt::QueuedConnection);
        };
        std::optional<Error> failure;
        try {
            downloader_->ensureDownloaded(running->model, onProgress);
        } catch (const Error& error) {
            failure = error;
        } catch (const std::exception& error) {
            // Wrapped as an Error so that finishDownload has one kind of failure to handle. No
            // exception may leave a thread, as that would end the program.
            failure = Error("ModelDownloader", 0, error.what());
        }
        QMetaObject::invokeMethod(this, [this, weak, failure] { finishDownload(weak, failure); }, Qt::QueuedConnection);
    });
}

void MoodController::launchModel(const QString& modelRawValue) {
    if (auto model = MoodModelID::fromRawValue(modelRawValue.toStdString())) launchModel(*model);
}

void MoodController::finishDownload(const std::weak_ptr<DownloadTask>& weak, std::optional<Error> failure) {
    const std::shared_ptr<DownloadTask> task = weak.lock();
    if (!task) return;
    // Decided before downloadTask_ is reset, since it is the comparison with that member that
    // tells a superseded run from the current one.
    const bool current = task == downloadTask_;
    if (current) downloadTask_.reset();
    std::erase(endingDownloads_, task);  // the thread has ended or is about to: joined here
    // A cancelled or replaced run reports nothing, because the state now belongs to whatever
    // followed it. The thread is joined when the local task is the last owner and goes out of
    // scope.
    if (task->cancelled || !current) return;
    if (!failure) {
        assignIsDownloadingModel(false);
        assignDownloadError(std::nullopt);
        assignConnectionError(std::nullopt);
        startEngine(task->model);
    } else if (ModelDownloader::isCancellation(*failure)) {
        // A cancellation is no failure, so the progress ends without a message.
        assignIsDownloadingModel(false);
    } else {
        assignIsDownloadingModel(false);
        // Set together: the download error is what keeps refreshStatus from clearing the
        // connection error at the next tick.
        assignDownloadError(qs(failure->description()));
        assignConnectionError(qs(failure->description()));
    }
}

void MoodController::startEngine(MoodModelID model) {
    // Requires an engine. launchModel has checked for it before either path leads here, and this
    // class does not drop an engine once it is built.
    engine_->start(model, downloader_->mlxfnURL(model), downloader_->stateURL(model));
    refreshStatus();
}

void MoodController::cancelDownload() {
    if (!downloadTask_) return;
    // Only marks the run and keeps its owner in endingDownloads_, so the caller is not blocked.
    // finishDownload removes it when the thread is done, or the destructor joins it.
    downloadTask_->cancelled = true;
    endingDownloads_.push_back(std::move(downloadTask_));
    downloadTask_.reset();
}

void MoodController::selectModel(MoodModelID model) {
    contain("selecting the model", [&] {
        // Choosing the current model again does nothing while all is well, but after an error it
        // serves as a retry.
        if (model == selectedModel_ && !downloadError_ && !connectionError_) return;
        setSelectedModel(model);
        if (!engine_) return;
        // The task is marked before the downloader is told to cancel, so its completion is
        // recognised as superseded. The engine is stopped before the new launch, which may have to
        // download first.
        cancelDownload();
        downloader_->cancel();
        engine_->stop();
        launchModel(model);
    });
}

void MoodController::selectModel(const QString& modelRawValue) {
    if (auto model = MoodModelID::fromRawValue(modelRawValue.toStdString())) selectModel(*model);
}

// MARK: - Engine readings

AudioOutputEngine::MeterLevels MoodController::meterLevelArray() const {
    // Without an engine the levels are value-initialised, so callers need no check of their own.
    return engine_ ? engine_->output().meterLevels() : AudioOutputEngine::MeterLevels{};
}

QVariantList MoodController::meterLevels() const {
    QVariantList levels;
    for (double level : meterLevelArray()) levels.push_back(level);
    return levels;
}

// MARK: - Property forms

QVariantMap MoodController::statusMap() const {
    // Goes through the JSON text, so the map has the same keys as toKeyValues and new status
    // fields appear without a change here.
    const std::string text = status_.toKeyValues().dump();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

QVariantMap MoodController::vectorMap() const {
    return {{QStringLiteral("focus"), vector_.focus},
            {QStringLiteral("energy"), vector_.energy},
            {QStringLiteral("warmth"), vector_.warmth},
            {QStringLiteral("density"), vector_.density}};
}

QString MoodController::bucketName() const { return QString::fromLatin1(AppBuckets::name(bucket_)); }

QVariantMap MoodController::manualWeightsMap() const {
    QVariantMap map;
    for (const auto& [id, weight] : manualWeights_) map.insert(id, weight);
    return map;
}

QVariantList MoodController::stationsList() const {
    QVariantList list;
    for (const Station& s : stations_) {
        list.push_back(QVariantMap{{QStringLiteral("id"), qs(s.id)},
                                   {QStringLiteral("name"), qs(s.name)},
                                   {QStringLiteral("description"), qs(s.description)}});
    }
    return list;
}

// MARK: - Assignments

void MoodController::assignStatus(const EngineStatus& status) {
    // Servers that show a title (an Icecast mount) follow the station.
    if (engine_ && status.stationName != status_.stationName) engine_->output().setStreamTitle(status.stationName);
    // Replaced only after the title check above, which needs the old station name to notice a
    // change.
    status_ = status;
    emit statusChanged();
}

// Adds the outputs whose addresses are stored. Each address is tried on its own, so one that fails
// leaves a notice and does not hold back the other.
void MoodController::startNetworkOutputsFromPreferences() {
    if (!engine_) return;
    bool any = false;
    for (const char* key : {"Orvane.networkOutput", "Orvane.broadcast"}) {
        const QString url = settings_->value(QLatin1String(key)).toString().trimmed();
        if (url.isEmpty()) continue;
        try {
            std::unique_ptr<NetworkOutput> output = NetworkOutput::fromURL(url.toStdString());
            // Set here because assignStatus sends a title only when the station name changes, and
            // a new output would otherwise have none until then.
            output->setStreamTitle(status_.stationName);
            engine_->output().addNetworkOutput(std::move(output));
            any = true;
        } catch (const Error& e) {
            addNotice(QStringLiteral("Not sending to %1: %2").arg(url, qs(e.description())));
        }
    }
    const QVariant local = settings_->value(QStringLiteral("Orvane.localPlayback"));
    // The local sound is switched off only if it is stored as false and at least one network
    // output was added. An unset value keeps it, and so does a failure of all addresses, which
    // would otherwise leave the music playing nowhere.
    if (any && local.isValid() && !local.toBool()) engine_->output().setSink(std::make_unique<NullSink>());
}

void MoodController::assignConnectionError(std::optional<QString> error) {
    // Stores and announces without comparing, as the other assign methods do, so a repeated value
    // emits again. Callers that want to avoid this compare first, as refreshStatus does with the
    // volume and the pace.
    connectionError_ = std::move(error);
    emit connectionErrorChanged();
}

void MoodController::assignDownloadError(std::optional<QString> error) {
    downloadError_ = std::move(error);
    emit downloadErrorChanged();
}

void MoodController::assignIsDownloadingModel(bool downloading) {
    isDownloadingModel_ = downloading;
    emit isDownloadingModelChanged();
}

void MoodController::assignDownloadProgress(double progress) {
    downloadProgress_ = progress;
    emit downloadProgressChanged();
}

void MoodController::assignDownloadMessage(const QString& message) {
    downloadMessage_ = message;
    emit downloadMessageChanged();
}

void MoodController::assignStations(std::vector<Station> stations) {
    stations_ = std::move(stations);
    emit stationsChanged();
}

void MoodController::assignAnchorIDs(const QStringList& ids) {
    anchorIDs_ = ids;
    emit anchorIDsChanged();
}

void MoodController::assignManualWeights(std::map<QString, double> weights) {
    // Takes the whole map at once, so listeners get one signal per change and do not see a
    // half-updated set.
    manualWeights_ = std::move(weights);
    emit manualWeightsChanged();
}

void MoodController::assignMicActive(bool active) {
    micActive_ = active;
    emit micActiveChanged();
}

void MoodController::assignVolume(double volume) {
    volume_ = volume;
    emit volumeChanged();
}

void MoodController::assignHarmonySummary(const QString& summary) {
    harmonySummary_ = summary;
    emit harmonySummaryChanged();
}

void MoodController::assignCurrentPace(double pace) {
    currentPace_ = pace;
    emit currentPaceChanged();
}

}  // namespace orvane
