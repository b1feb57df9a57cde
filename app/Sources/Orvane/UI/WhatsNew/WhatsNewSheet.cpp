/*
 * Prepares release notes, texts and colours in the form the What's New QML reads. setContent()
 * splits the releases into featured and earlier ones, and the getters derive everything else from
 * those lists on demand. Nothing derived is cached, so a setter has only to store its value and
 * emit the matching signal for the bindings to read again. Footer actions are passed on to the
 * updater, the dismiss callback or the desktop's URL handler.
 */
#include "UI/WhatsNew/WhatsNewSheet.h"

#include <algorithm>

#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include "Controller/UpdaterController.h"
#include "UI/Popover/PopoverModel.h"

namespace orvane::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

WhatsNewSheet::WhatsNewSheet(UpdaterController* updater, QString appIcon, QObject* parent)
    : QObject(parent), updater_(updater), appIcon_(std::move(appIcon)) {
    if (updater_) {
        // Signal to signal: the updater's change makes QML read canCheckForUpdates again.
        connect(updater_, &UpdaterController::canCheckForUpdatesChanged, this, &WhatsNewSheet::updaterChanged);
    }
}

void WhatsNewSheet::setContent(std::vector<ReleaseNoteEntry> entries, std::vector<ReleaseNoteEntry> allReleases,
                               bool isPostUpdatePrompt) {
    // The order matters: the earlier list is what remains after the final featured list, including
    // its fallback, is known.
    featured_ = featuredEntries(entries, allReleases);
    earlier_ = earlierEntries(featured_, allReleases);
    isPostUpdatePrompt_ = isPostUpdatePrompt;
    // Emits its own signal if the list was open, before the bindings on the content are refreshed.
    setShowEarlierReleases(false);
    emit contentChanged();
}

void WhatsNewSheet::setStation(const QString& stationID) {
    // Callers may repeat the same station on every state change; only a real change refreshes the
    // palette.
    if (stationID == station_) return;
    station_ = stationID;
    emit paletteChanged();
}

void WhatsNewSheet::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    emit paletteChanged();
}

std::vector<ReleaseNoteEntry> WhatsNewSheet::featuredEntries(const std::vector<ReleaseNoteEntry>& entries,
                                                             const std::vector<ReleaseNoteEntry>& allReleases) {
    if (!entries.empty()) return entries;
    // Relies on the releases being ordered newest first.
    if (!allReleases.empty()) return {allReleases.front()};
    return {};
}

std::vector<ReleaseNoteEntry> WhatsNewSheet::earlierEntries(const std::vector<ReleaseNoteEntry>& featured,
                                                            const std::vector<ReleaseNoteEntry>& allReleases) {
    std::vector<ReleaseNoteEntry> earlier;
    for (const ReleaseNoteEntry& entry : allReleases) {
        // Releases are matched by build, not by version text. With builds 30, 20 and 10 and only
        // 20 featured, 30 and 10 remain in that order, so "earlier" can include a newer release.
        const bool isFeatured = std::any_of(featured.begin(), featured.end(),
                                            [&](const ReleaseNoteEntry& f) { return f.build == entry.build; });
        if (!isFeatured) earlier.push_back(entry);
    }
    return earlier;
}

QString WhatsNewSheet::supportLink(const QString& linkHost) {
    return PopoverModel::supportLink(linkHost, QStringLiteral("whats-new"));
}

QString WhatsNewSheet::eyebrow() const {
    const QString lead = isPostUpdatePrompt_ ? QStringLiteral("UPDATED TO VERSION ")
                                             : QStringLiteral("RELEASE NOTES \u00B7 VERSION ");
    // Only the first featured release is named, even when several are shown. Version 2.1 after an
    // update reads "UPDATED TO VERSION 2.1"; without releases the lead stands alone.
    return lead + (featured_.empty() ? QString() : qs(featured_.front().version));
}

QString WhatsNewSheet::headline() const { return featured_.empty() ? QString() : qs(featured_.front().headline); }

// Flattens an entry into a map that QML can read by key; the key names are therefore a contract
// with the QML that uses them.
QVariantMap WhatsNewSheet::section(const ReleaseNoteEntry& entry, bool showVersionHeader) {
    QVariantList highlights;
    for (const ReleaseHighlight& h : entry.highlights) {
        highlights.append(QVariantMap{{QStringLiteral("symbol"), qs(h.symbol)},
                                      {QStringLiteral("title"), qs(h.title)},
                                      {QStringLiteral("detail"), qs(h.detail)},
                                      {QStringLiteral("kind"), QString::fromLatin1(rawValue(h.kind))}});
    }
    return {{QStringLiteral("version"), qs(entry.version)},
            {QStringLiteral("date"), qs(entry.date)},
            {QStringLiteral("build"), entry.build},
            {QStringLiteral("showVersionHeader"), showVersionHeader},
            {QStringLiteral("highlights"), highlights}};
}

QVariantList WhatsNewSheet::featuredSections() const {
    QVariantList sections;
    // A single featured release needs no header of its own, since the eyebrow already names its
    // version; two or more each get one.
    for (const ReleaseNoteEntry& entry : featured_) sections.append(section(entry, featured_.size() > 1));
    return sections;
}

QVariantList WhatsNewSheet::earlierSections() const {
    QVariantList sections;
    for (const ReleaseNoteEntry& entry : earlier_) sections.append(section(entry, true));
    return sections;
}

void WhatsNewSheet::setShowEarlierReleases(bool show) {
    // Stops a two-way binding from looping and keeps the signal to real changes.
    if (show == showEarlierReleases_) return;
    showEarlierReleases_ = show;
    emit showEarlierReleasesChanged();
}

QString WhatsNewSheet::dismissTitle() const {
    return isPostUpdatePrompt_ ? QStringLiteral("Continue") : QStringLiteral("Done");
}

bool WhatsNewSheet::canCheckForUpdates() const { return updater_ && updater_->canCheckForUpdates(); }

// Differs from canCheckForUpdates(): without an updater the control is shown, but it can't be
// used.
bool WhatsNewSheet::showsUpdateCheck() const { return !updater_ || updater_->included(); }

bool WhatsNewSheet::showsSupportLink() { return !supportLink(PopoverModel::configuredLinkHost()).isEmpty(); }

QString WhatsNewSheet::checkForUpdatesTip() const {
    // A missing updater and one that isn't configured give the same text.
    return updater_ && updater_->isConfigured() ? QStringLiteral("Check for a newer version of Orvane.")
                                                : QStringLiteral("Updates are enabled in signed release builds.");
}

void WhatsNewSheet::dismiss() {
    // Does nothing until setOnDismiss() has supplied a callback.
    if (onDismiss_) onDismiss_();
}

void WhatsNewSheet::checkForUpdates() {
    // The updater itself does nothing unless configured.
    if (updater_) updater_->checkForUpdates();
}

void WhatsNewSheet::openSupportLink() {
    // Built again at the click, so the link follows the host configured at that moment; an empty
    // link opens nothing.
    const QString link = supportLink(PopoverModel::configuredLinkHost());
    if (!link.isEmpty()) QDesktopServices::openUrl(QUrl(link));
}

// Matches the kind's exact text, as section() puts it in the map. "New" and any unknown kind fall
// through to the station's primary colour. The result also depends on `dark_`, but as an invokable
// it has no notify signal of its own.
QColor WhatsNewSheet::badgeColor(const QString& kind) const {
    if (kind == QLatin1String("Improved")) return dark_ ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
    if (kind == QLatin1String("Fixed")) return dark_ ? QColor(0x30, 0xd1, 0x58) : QColor(0x28, 0xa7, 0x45);
    return primary();
}

StationTheme::Palette WhatsNewSheet::palette() const {
    // Looked up on each call, so primary() and secondary() can't disagree with the current station
    // or scheme.
    return StationTheme::palette(station_, dark_ ? ColorScheme::dark : ColorScheme::light);
}

}  // namespace orvane::ui
