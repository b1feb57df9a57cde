/*
 * Holds the latest player state for the popover's QML and turns it into the texts, rows and
 * palette the views bind to. A state arrives through setState, is stored in state_ and compared
 * with announced_, the copy the views last heard of, and the signal groups that differ are emitted
 * while the model is live. Controls go the other way: they check or clamp their input and forward
 * it to commands_, and most leave state_ alone, so the result shows once a new state comes in.
 * Page, hover and appearance are kept here and signal directly. Controls do nothing on the player
 * while commands_ is null.
 */
#include "UI/Popover/PopoverModel.h"

#include "Controller/MoodController.h"
#include "Engine/NowPlayingText.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Shell/BundleInfo.h"
#include "Shell/Error.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <tuple>
#include <utility>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>

namespace orvane::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// One map per anchor, shared by the manual sliders and the blend list. The raw weight travels
// beside the rounded percent, so 0.256 gives weight 0.256 and percent 26.
QVariantMap weightRow(const std::string& id, double weight) {
    return {{"id", qs(id)},
            {"name", PopoverModel::displayName(id)},
            {"weight", weight},
            {"percent", PopoverModel::percent(weight)}};
}

}  // namespace

PopoverModel::PopoverModel(PlayerCommands* commands, QObject* parent) : QObject(parent), commands_(commands) {
    // Captures this, which is sound because the meter is a member and goes away with the model.
    // Without commands it reads five silent levels.
    meter_.setProvider([this] { return commands_ ? commands_->meterLevels() : std::vector<double>(5, 0.0); });
}

namespace {

// The fields each NOTIFY group's properties read.
auto statusFields(const PlayerState& s) {
    // std::tie builds tuples of references, so comparing two states copies no strings or lists;
    // the tuple must not outlive s. A property that reads a further field needs that field in its
    // group here, or its binding goes stale. Mode and harmonicGuideEnabled appear both here and in
    // settingFields because statusText is worded from them.
    return std::tie(s.status, s.connectionError, s.notices, s.unopenedStationFile, s.formattedNowPlaying, s.symbolName, s.vector, s.volume,
                    s.contextSummary, s.harmonySummary, s.harmonicGuideEnabled, s.mode, s.frontmostAppName, s.bucket,
                    s.calendarAuthorized);
}
auto stationFields(const PlayerState& s) { return std::tie(s.status.station, s.status.stationName, s.stations); }
auto settingFields(const PlayerState& s) {
    return std::tie(s.mode, s.manualWeights, s.anchorIDs, s.autoDuckOnMic, s.selectedModel, s.harmonicGuideEnabled);
}
auto timerFields(const PlayerState& s) {
    return std::tie(s.sleepText, s.focusText, s.focusPhase, s.focusSessionsToday);
}
auto downloadFields(const PlayerState& s) {
    return std::tie(s.isDownloadingModel, s.connectionError, s.downloadMessage, s.downloadProgress, s.downloadError,
                    s.smallModelDownloaded);
}

}  // namespace

void PopoverModel::setState(const PlayerState& state) {
    // An identical state stops here, so repeated ticks without news cost one comparison and emit
    // nothing.
    if (state == state_) return;
    state_ = state;
    // Once the error is gone the override ends, so a later error gets its own view again even if
    // page_ is still "details".
    if (!state_.connectionError) detailsOverError_ = false;
    if (live_) announceChangesSince(announced_);
    emit stateChanged();
}

// Going off screen emits nothing. Coming back compares with announced_, not with the previous
// state, so many hidden updates collapse into one round: a volume that went 0.3, 0.8, 0.3 while
// hidden announces no status change.
void PopoverModel::setLive(bool live) {
    if (live == live_) return;
    live_ = live;
    if (live_) announceChangesSince(announced_);
}

// Callers pass announced_ itself as `before`, so every comparison has to finish before announced_
// is overwritten below; a comparison made after that would find no difference.
void PopoverModel::announceChangesSince(const PlayerState& before) {
    const PlayerState& now = state_;
    const bool anchorsMoved = now.anchorIDs != before.anchorIDs;
    const bool blendMoved = now.status.weights != before.status.weights;
    const bool statusMoved = statusFields(now) != statusFields(before);
    // The palette properties notify with the stations group, but a scheme change alters no station
    // field. The stale flag makes it count as a station change.
    const bool stationsMoved = stationFields(now) != stationFields(before) || std::exchange(paletteStale_, false);
    const bool settingsMoved = settingFields(now) != settingFields(before);
    const bool downloadMoved = downloadFields(now) != downloadFields(before);
    const bool timersMoved = timerFields(now) != timerFields(before);
    // Stored ahead of the signals, so a slot that calls back into setState is compared with the
    // state being announced now, not with the older one.
    announced_ = state_;
    if (anchorsMoved) emit anchorsChanged();
    if (blendMoved) emit blendChanged();
    if (statusMoved) emit statusChanged();
    if (stationsMoved) emit stationsChanged();
    if (settingsMoved) emit settingsChanged();
    if (downloadMoved) emit downloadChanged();
    if (timersMoved) emit timersChanged();
}

void PopoverModel::setAppearance(bool dark, bool reduceMotion) {
    if (dark == dark_ && reduceMotion == reduceMotion_) return;
    dark_ = dark;
    reduceMotion_ = reduceMotion;
    emit appearanceChanged();
    // The palette follows the scheme.
    paletteStale_ = true;
    // appearanceChanged went out at once, even off screen; the palette group waits in
    // paletteStale_ until the model is live.
    if (live_) announceChangesSince(announced_);
    emit stateChanged();
}

QString PopoverModel::displayName(const std::string& anchorID) { return MoodController::displayName(qs(anchorID)); }

std::vector<std::pair<std::string, double>> PopoverModel::sortedBlendSegments(const std::map<std::string, double>& weights) {
    std::vector<std::pair<std::string, double>> entries(weights.begin(), weights.end());
    // The map iterates in key order and the stable sort keeps that order among equals: a 0.2, b
    // 0.5, c 0.2 becomes b, a, c. Equal segments therefore don't swap places between updates.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return entries;
}

int PopoverModel::percent(double weight) { return wholePercent(weight); }

QString PopoverModel::content() const {
    // A running download takes precedence over an error, so a retry shows its progress even while
    // connectionError is still set.
    if (state_.isDownloadingModel) return QStringLiteral("download");
    // The details page (the model picker) stays reachable from the error view.
    if (state_.connectionError && !detailsOverError_) return QStringLiteral("error");
    return QStringLiteral("page");
}

StationTheme::Palette PopoverModel::palette() const {
    // The full list of station IDs goes along with the current one, the same arguments stationRows
    // uses, so the header and the station's own row get matching palettes.
    return StationTheme::palette(qs(state_.status.station), dark_ ? ColorScheme::dark : ColorScheme::light,
                                 stationIDs());
}

QString PopoverModel::symbolName() const { return qs(state_.symbolName); }

QString PopoverModel::connectionError() const { return qs(state_.connectionError.value_or("")); }

QString PopoverModel::notices() const {
    QStringList lines;
    for (const std::string& notice : state_.notices) lines << qs(notice);
    return lines.join(QLatin1Char('\n'));
}

QString PopoverModel::downloadMessage() const {
    return state_.downloadMessage.empty() ? QStringLiteral("Fetching on-device Magenta RT weights\u2026")
                                          : qs(state_.downloadMessage);
}

QString PopoverModel::errorButtonTitle() const {
    return state_.downloadError ? QStringLiteral("Retry Download") : QStringLiteral("Start Engine");
}

bool PopoverModel::offersSmallModel() const {
    return state_.downloadError && state_.selectedModel == "mrt2_base" && state_.smallModelDownloaded;
}

QString PopoverModel::stationProblem() const {
    const std::vector<std::string>& problems = state_.status.stationProblems;
    if (problems.empty()) return {};
    QString text = QStringLiteral("Not loaded: ") + qs(problems.front());
    // The first problem is quoted and the rest are counted: three problems read "Not loaded: x
    // (and 2 more)", a single one has no suffix.
    if (problems.size() > 1) text += QStringLiteral(" (and %1 more)").arg(problems.size() - 1);
    return text;
}

bool PopoverModel::isActivelyPlaying() const {
    return !state_.connectionError && state_.status.ready && !state_.status.paused;
}

const Station* PopoverModel::currentStation() const {
    for (const Station& station : state_.stations) {
        // Points into state_.stations, so the result holds only until state_ is next replaced; use
        // it at once and don't store it. Null when the current ID is not in the list.
        if (station.id == state_.status.station) return &station;
    }
    return nullptr;
}

QString PopoverModel::headerTitle() const {
    if (const Station* station = currentStation()) return qs(station->name);
    // The station is not in the list here, so the name the engine reports stands in, and the
    // application's name if that is empty too.
    return state_.status.stationName.empty() ? QStringLiteral("Orvane") : qs(state_.status.stationName);
}

QString PopoverModel::headerSubtitle() const {
    const Station* station = currentStation();
    return station ? qs(station->description) : QString();
}

QString PopoverModel::formattedNowPlaying() const { return qs(state_.formattedNowPlaying); }

QString PopoverModel::statusKind() const {
    // The order decides when several flags are set: ducked hides paused, and paused hides ready.
    // An engine with none of them gives an empty kind, and statusText then stays empty as well.
    if (state_.status.ducked) return QStringLiteral("ducked");
    if (state_.status.paused) return QStringLiteral("paused");
    if (state_.status.ready) return QStringLiteral("ready");
    return {};
}

QString PopoverModel::statusText() const {
    const QString kind = statusKind();
    if (kind == QLatin1String("ducked")) return QStringLiteral("Ducked \u00B7 Mic Active");
    if (kind == QLatin1String("paused")) return QStringLiteral("Paused");
    if (kind.isEmpty()) return {};
    // With the guide on and a summary of "A minor", Auto mode reads "Auto · A minor". An empty
    // summary falls through to the plain mode text.
    if (state_.harmonicGuideEnabled && !state_.harmonySummary.empty()) {
        return mode() + QStringLiteral(" \u00B7 ") + qs(state_.harmonySummary);
    }
    return mode() == QLatin1String("Manual") ? QStringLiteral("Manual mix") : QStringLiteral("Adapting to your day");
}

QString PopoverModel::mode() const {
    // Anything other than "Manual" counts as Auto, so the views see just these two values.
    return state_.mode == "Manual" ? QStringLiteral("Manual") : QStringLiteral("Auto");
}

QStringList PopoverModel::anchorIDs() const {
    QStringList ids;
    for (const std::string& id : state_.anchorIDs) ids << qs(id);
    return ids;
}

QVariantList PopoverModel::manualRows() const {
    QVariantList rows;
    // Walks the anchors, not the weights, so rows keep the anchor order. An anchor without a
    // stored weight shows as 0, and a weight whose anchor is not listed gets no row.
    for (const std::string& id : state_.anchorIDs) {
        const auto found = state_.manualWeights.find(id);
        rows << weightRow(id, found == state_.manualWeights.end() ? 0.0 : found->second);
    }
    return rows;
}

QVariantList PopoverModel::blendSegments() const {
    QVariantList rows;
    for (const auto& [id, weight] : sortedBlendSegments(state_.status.weights)) rows << weightRow(id, weight);
    return rows;
}

QString PopoverModel::contextSummary() const { return qs(state_.contextSummary); }

QString PopoverModel::detailsTrailing() const {
    return state_.status.ready ? QString::asprintf("%.0f ms/s", state_.status.lastChunkMs) : QString();
}

void PopoverModel::navigate(const QString& page) {
    static const QStringList pages{QStringLiteral("player"), QStringLiteral("stations"), QStringLiteral("details")};
    // Unknown page names are ignored, and so is the page already shown.
    if (!pages.contains(page) || page == page_) return;
    page_ = page;
    // The station list starts without a hovered row each time it is shown.
    if (!hoveredStation_.isEmpty()) {
        hoveredStation_.clear();
        emit hoverChanged();
    }
    emit pageChanged();
    // Opening details during an error lets content() return "page" instead of "error"; moving on
    // to another page while the error lasts brings the error view back. content() notifies through
    // downloadChanged, hence that signal below.
    const bool overError = state_.connectionError && page_ == QLatin1String("details");
    if (overError != detailsOverError_) {
        detailsOverError_ = overError;
        emit downloadChanged();  // the error view gives way to the details page, and comes back
        emit stateChanged();
    }
}

void PopoverModel::togglePlayback() {
    // Flips userPaused, a separate field from status.paused, which the status text shows.
    if (commands_) commands_->setPaused(!state_.userPaused);
}

void PopoverModel::stepStation(int delta) {
    // With fewer than two stations there is nowhere to step to.
    if (commands_ && state_.stations.size() >= 2) commands_->stepStation(delta);
}

void PopoverModel::pushVolume(double volume) {
    if (commands_) commands_->pushVolume(std::clamp(volume, 0.0, 1.0));
}

void PopoverModel::toggleMute() {
    // Unmuting restores full volume, not the volume before the mute.
    pushVolume(muted() ? 1.0 : 0.0);
}

void PopoverModel::chooseMode(const QString& mode) {
    if (commands_ && (mode == QLatin1String("Auto") || mode == QLatin1String("Manual"))) {
        commands_->setMode(mode.toStdString());
    }
}

void PopoverModel::moveManualWeight(const QString& anchorID, double weight) {
    const std::string id = anchorID.toStdString();
    weight = std::clamp(weight, 0.0, 1.0);
    // Changes state_ before the controller hears of it, so the slider's value holds during a drag
    // without waiting for a new state. The lookup with [] adds a missing anchor at 0. The signals
    // go out directly, whether or not the model is live.
    if (state_.manualWeights[id] != weight) {
        state_.manualWeights[id] = weight;
        emit settingsChanged();
        emit stateChanged();
    }
    if (commands_) commands_->setManualWeight(id, weight);
}

void PopoverModel::finishManualWeight() {
    // Ends a drag: moveManualWeight hands over each step, this one asks for the collected weights
    // to be pushed.
    if (commands_) commands_->pushManualWeights();
}

void PopoverModel::setAutoDuckOnMic(bool enabled) {
    if (commands_) commands_->setAutoDuckOnMic(enabled);
}

void PopoverModel::startEngine() {
    if (commands_) commands_->launchSelectedModel();
}

void PopoverModel::useSmallModel() {
    if (commands_) commands_->selectModel("mrt2_small");
}

void PopoverModel::openStationFile() {
    if (commands_) commands_->openStationFile();
}

QString PopoverModel::supportLink(const QString& linkHost, const QString& source) {
    // Only an http or https address with a host passes; a bare host name has no scheme and yields
    // an empty link.
    QUrl url(linkHost.trimmed());
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        return {};
    }
    // Trailing slashes are cut so the join gives a single one: a path of "/x//" ends as
    // "/x/go/kofi", and "/" as "/go/kofi". A query or fragment in the setting is replaced or
    // dropped.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QStringLiteral("/go/kofi"));
    url.setQuery(QStringLiteral("app=orvane&src=") + source);
    url.setFragment({});
    return url.toString();
}

QString PopoverModel::configuredLinkHost() {
    const QString preference =
        QSettingsPreferenceStore::applicationSettings()->value(QStringLiteral("Orvane.linkHost")).toString().trimmed();
    // The preference is trimmed first, so one made of spaces counts as unset and the bundle's
    // value applies.
    if (!preference.isEmpty()) return preference;
    return QString::fromStdString(BundleInfo::main().value("OrvaneLinkHost").value_or(""));
}

void PopoverModel::copyUnopenedStationFilePath() {
    // Without a path the clipboard keeps what the user had there.
    if (!state_.unopenedStationFile.empty()) QGuiApplication::clipboard()->setText(unopenedStationFile());
}

void PopoverModel::openSupportLink() {
    const QString link = supportLink(configuredLinkHost());
    if (!link.isEmpty()) QDesktopServices::openUrl(QUrl(link));
}

}  // namespace orvane::ui

// MARK: - Stations and details pages

namespace orvane::ui {

namespace {

QVariantList rowList(const std::vector<PopoverModel::Row>& rows) {
    QVariantList list;
    // QML cannot read a std::pair by field, so each row becomes a map with "label" and "value".
    for (const auto& [label, value] : rows) list.append(QVariantMap{{"label", label}, {"value", value}});
    return list;
}

}  // namespace

std::vector<PopoverModel::Row> PopoverModel::engineRows(const EngineStatus& s) {
    if (!s.ready) return {};
    // The leveling format forces a sign, so a gain of 2 reads "+2.0 dB" and a cut of 3 reads "-3.0
    // dB".
    return {{QStringLiteral("Buffer"), QString::asprintf("%.1f s", s.bufferedSeconds)},
            {QStringLiteral("Generation"), QString::asprintf("%.0f ms / 1.0 s", s.lastChunkMs)},
            {QStringLiteral("Leveling"), QString::asprintf("%+.1f dB", s.levelingGainDb)},
            {QStringLiteral("Dropouts"), QString::number(s.underrunFrames + s.deviceUnderflows)}};
}

std::vector<PopoverModel::Row> PopoverModel::contextRows(const PlayerState& s) {
    QString bucket = qs(s.bucket);
    // Indexing an empty string is invalid, hence the check. Just the first character changes:
    // "morning" becomes "Morning".
    if (!bucket.isEmpty()) bucket[0] = bucket[0].toUpper();
    return {{QStringLiteral("Active App"), s.frontmostAppName ? qs(*s.frontmostAppName) : QStringLiteral("\u2014")},
            {QStringLiteral("Context"), bucket},
            {QStringLiteral("Calendar"), s.calendarAuthorized ? QStringLiteral("Connected") : QStringLiteral("Off")}};
}

std::vector<PopoverModel::Row> PopoverModel::moodBadges(const MoodVector& v) {
    return {{QStringLiteral("Focus"), QString::asprintf("%.2f", v.focus)},
            {QStringLiteral("Energy"), QString::asprintf("%.2f", v.energy)},
            {QStringLiteral("Warmth"), QString::asprintf("%.2f", v.warmth)},
            {QStringLiteral("Density"), QString::asprintf("%.2f", v.density)}};
}

QStringList PopoverModel::stationIDs() const {
    QStringList ids;
    for (const Station& station : state_.stations) ids.push_back(qs(station.id));
    return ids;
}

QVariantList PopoverModel::stationRows() const {
    const ColorScheme scheme = dark_ ? ColorScheme::dark : ColorScheme::light;
    // Built once before the loop, since each row's palette needs the whole list.
    const QStringList listed = stationIDs();
    QVariantList rows;
    for (const Station& station : state_.stations) {
        const StationTheme::Palette p = StationTheme::palette(qs(station.id), scheme, listed);
        rows.append(QVariantMap{{"id", qs(station.id)},
                                {"name", qs(station.name)},
                                {"description", qs(station.description)},
                                {"frequency", p.frequency},
                                {"primary", p.primary}});
    }
    return rows;
}

QString PopoverModel::selectedModel() const {
    return state_.selectedModel == "mrt2_base" ? QStringLiteral("Base") : QStringLiteral("Small");
}

QVariantList PopoverModel::engineRows() const { return rowList(engineRows(state_.status)); }
QVariantList PopoverModel::contextRows() const { return rowList(contextRows(state_)); }
QVariantList PopoverModel::moodBadges() const { return rowList(moodBadges(state_.vector)); }

bool PopoverModel::launchAtLogin() const { return launchAtLogin_ && launchAtLogin_->enabled(); }

void PopoverModel::setLaunchAtLogin(platform::LaunchAtLogin* launchAtLogin) {
    launchAtLogin_ = launchAtLogin;
    emit launchAtLoginChanged();
}

void PopoverModel::setLaunchAtLogin(bool enabled) {
    if (!launchAtLogin_) return;
    // A failed write is logged and goes no further, so the signal below is still sent and the
    // switch returns to the real setting.
    try {
        launchAtLogin_->setEnabled(enabled);
    } catch (const Error& e) {
        std::cerr << "orvane: " << e.description() << '\n';
    }
    emit launchAtLoginChanged();  // the switch shows what the file now says
}

void PopoverModel::hoverEntered(const QString& stationID) {
    if (hoveredStation_ == stationID) return;
    hoveredStation_ = stationID;
    emit hoverChanged();
}

void PopoverModel::hoverExited(const QString& stationID) {
    // If the pointer entered B before A's exit arrives, hoveredStation_ is already B and A's exit
    // is ignored.
    if (hoveredStation_ != stationID) return;
    hoveredStation_.clear();
    emit hoverChanged();
}

void PopoverModel::chooseStation(const QString& stationID) {
    navigate(QStringLiteral("player"));
    // Compares with the station the engine reports, so picking the current one just returns to the
    // player.
    if (commands_ && stationID != selectedStation()) commands_->selectStation(stationID.toStdString());
}

void PopoverModel::chooseModel(const QString& option) {
    if (!commands_) return;
    // Maps the picker's labels to model IDs, the reverse of selectedModel(); other labels select
    // nothing.
    if (option == QLatin1String("Small")) commands_->selectModel("mrt2_small");
    if (option == QLatin1String("Base")) commands_->selectModel("mrt2_base");
}

void PopoverModel::setHarmonicGuideEnabled(bool enabled) {
    if (commands_) commands_->setHarmonicGuideEnabled(enabled);
}

void PopoverModel::shiftKey() {
    if (commands_) commands_->freshenHarmony();
}

// MARK: - Sleep timer and focus sessions

QString PopoverModel::focusSessionsText(int count) {
    // Zero and negative counts share this text.
    if (count <= 0) return QStringLiteral("None yet");
    return count == 1 ? QStringLiteral("1 session") : QStringLiteral("%1 sessions").arg(count);
}

// Longer than a day is refused by the controller's surfaces too.
void PopoverModel::setSleepMinutes(int minutes) {
    // Clamped in minutes, then converted to seconds: 90 gives 5400, 2000 is held at 1440 and gives
    // 86400, and -5 becomes 0, which turns the timer off. Clamping first also keeps the
    // multiplication from overflowing.
    if (commands_) commands_->setSleepTimer(std::clamp(minutes, 0, 24 * 60) * 60);
}

void PopoverModel::startFocusMinutes(int minutes) {
    // Same limits and conversion as the sleep timer, so 25 minutes starts a session of 1500
    // seconds.
    if (commands_) commands_->startFocusSession(std::clamp(minutes, 0, 24 * 60) * 60);
}

}  // namespace orvane::ui
