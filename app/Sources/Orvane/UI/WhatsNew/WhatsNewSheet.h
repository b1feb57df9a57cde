#pragma once

#include <functional>
#include <vector>

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "OrvaneReleaseNotes/ReleaseNoteEntry.h"
#include "UI/Popover/StationTheme.h"

namespace orvane {
class UpdaterController;
}

namespace orvane::ui {

// What the What's New window's QML (WhatsNewSheet.qml) binds to: the featured releases and
// the earlier ones, the texts of the header and the footer, the station palette, and the
// footer's actions. The window controller replaces the content on every presentation.
// GUI thread.
class WhatsNewSheet : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WhatsNewSheetModel)
    QML_UNCREATABLE("the sheet model comes from the What's New window")
    Q_PROPERTY(bool isPostUpdatePrompt READ isPostUpdatePrompt NOTIFY contentChanged)
    Q_PROPERTY(QString eyebrow READ eyebrow NOTIFY contentChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY contentChanged)
    Q_PROPERTY(QVariantList featuredSections READ featuredSections NOTIFY contentChanged)
    Q_PROPERTY(QVariantList earlierSections READ earlierSections NOTIFY contentChanged)
    Q_PROPERTY(QString earlierCount READ earlierCount NOTIFY contentChanged)
    Q_PROPERTY(bool showEarlierReleases READ showEarlierReleases WRITE setShowEarlierReleases NOTIFY
                   showEarlierReleasesChanged)
    Q_PROPERTY(QString dismissTitle READ dismissTitle NOTIFY contentChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY paletteChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY paletteChanged)
    Q_PROPERTY(QString appIcon READ appIcon CONSTANT)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY updaterChanged)
    Q_PROPERTY(QString checkForUpdatesTip READ checkForUpdatesTip CONSTANT)
    Q_PROPERTY(bool showsUpdateCheck READ showsUpdateCheck CONSTANT)
    Q_PROPERTY(bool showsSupportLink READ showsSupportLink CONSTANT)

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 540;

    // `updater` may be null (no update control); `appIcon` is an image URL, empty for the
    // fallback tile.
    WhatsNewSheet(UpdaterController* updater, QString appIcon, QObject* parent = nullptr);

    // New content: collapses the earlier releases.
    void setContent(std::vector<ReleaseNoteEntry> entries, std::vector<ReleaseNoteEntry> allReleases,
                    bool isPostUpdatePrompt);
    void setStation(const QString& stationID);
    void setDark(bool dark);
    void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }

    // `entries` when not empty, else the newest release alone, else nothing.
    static std::vector<ReleaseNoteEntry> featuredEntries(const std::vector<ReleaseNoteEntry>& entries,
                                                         const std::vector<ReleaseNoteEntry>& allReleases);
    // The releases, in catalog order, whose build no featured entry has.
    static std::vector<ReleaseNoteEntry> earlierEntries(const std::vector<ReleaseNoteEntry>& featured,
                                                        const std::vector<ReleaseNoteEntry>& allReleases);
    // The link host setting + "/go/kofi?app=orvane&src=whats-new"; empty when unusable.
    static QString supportLink(const QString& linkHost);

    const std::vector<ReleaseNoteEntry>& featured() const { return featured_; }
    const std::vector<ReleaseNoteEntry>& earlier() const { return earlier_; }
    bool isPostUpdatePrompt() const { return isPostUpdatePrompt_; }
    QString eyebrow() const;
    QString headline() const;
    QVariantList featuredSections() const;
    QVariantList earlierSections() const;
    QString earlierCount() const { return QStringLiteral("(%1)").arg(earlier_.size()); }
    bool showEarlierReleases() const { return showEarlierReleases_; }
    void setShowEarlierReleases(bool show);
    QString dismissTitle() const;
    bool dark() const { return dark_; }
    QColor primary() const { return palette().primary; }
    QColor secondary() const { return palette().secondary; }
    QString appIcon() const { return appIcon_; }
    bool canCheckForUpdates() const;
    // The update check shows unless the build leaves the updater out; the support link only
    // with a link host.
    bool showsUpdateCheck() const;
    static bool showsSupportLink();
    QString checkForUpdatesTip() const;

    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openSupportLink();
    // The badge colour of a highlight kind ("New", "Improved", "Fixed").
    Q_INVOKABLE QColor badgeColor(const QString& kind) const;

signals:
    void contentChanged();
    void showEarlierReleasesChanged();
    void paletteChanged();
    void updaterChanged();

private:
    StationTheme::Palette palette() const;
    static QVariantMap section(const ReleaseNoteEntry& entry, bool showVersionHeader);

    UpdaterController* updater_;
    QString appIcon_;
    std::vector<ReleaseNoteEntry> featured_;
    std::vector<ReleaseNoteEntry> earlier_;
    bool isPostUpdatePrompt_ = false;
    bool showEarlierReleases_ = false;
    QString station_;
    bool dark_ = false;
    std::function<void()> onDismiss_;
};

}  // namespace orvane::ui
