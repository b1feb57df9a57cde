#pragma once

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Shell/BundleInfo.h"
#include "Updates/UpdateChecker.h"

namespace orvane {

// Software updates for the user interface: whether this build can update at all (a feed and a
// real signing key among its bundle information), the two flags the interface binds to, the
// user-initiated check and the automatic one, at most once a day while enabled.
//
// Threads: created and used on the GUI thread. A check runs on a thread of its own; its result
// comes back to the GUI thread as a queued call, and only then touches any state here.
class UpdaterController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)
    Q_PROPERTY(bool included READ included CONSTANT)
    Q_PROPERTY(QString appVersionLabel READ versionLabel CONSTANT)

public:
    static constexpr const char* automaticChecksKey = "Orvane.automaticallyChecksForUpdates";
    static constexpr const char* lastCheckKey = "Orvane.lastUpdateCheckDate";
    static constexpr qint64 automaticCheckIntervalSeconds = 24 * 60 * 60;

    // `environment` supplies the download folder and the extra trust setting.
    UpdaterController(BundleInfo bundle, std::unique_ptr<QSettings> settings,
                      std::map<std::string, std::string> environment, QObject* parent = nullptr);
    ~UpdaterController() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_; }
    void setAutomaticallyChecksForUpdates(bool enabled);
    bool isConfigured() const { return isConfigured_; }
    // Whether this build has the updater at all (the bundle's "OrvaneUpdater" is not "OFF"):
    // without it the update controls are hidden and nothing is ever checked, as in a build
    // that a package manager updates.
    bool included() const { return included_; }
    static bool includedIn(const BundleInfo& bundle);

    // "0.1.2 (29)": the version ("0.0.0" when missing) and the build ("1" when missing).
    static QString appVersionLabel(const BundleInfo& bundle = BundleInfo::main());
    QString versionLabel() const { return appVersionLabel(bundle_); }

    // Whether an automatic check is due at `now`: never checked, a day or more since the last
    // one, or a last check in the future (the clock was set back).
    bool automaticCheckDue(const QDateTime& now) const;

public slots:
    // The user-initiated check; does nothing when not configured or while a check runs.
    void checkForUpdates();
    // Starts an automatic check when enabled, configured, idle and due.
    void runAutomaticCheckIfDue();
    // Opens a verified package with the desktop's handler for its type.
    void openPackage(const QString& file);

signals:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();
    // A verified package is saved at `file`.
    void updateOffered(const QString& version, qlonglong build, const QString& notes, const QString& file);
    void noUpdateAvailable(bool userInitiated);
    void updateCheckFailed(const QString& message, bool userInitiated);
    void checkFinished();

private:
    void startCheck(bool userInitiated);
    void finishCheck(std::optional<UpdateOffer> offer, std::optional<QString> failure, bool userInitiated);
    void setCanCheck(bool value);
    void updateAutomaticTimer();

    BundleInfo bundle_;
    std::unique_ptr<QSettings> settings_;
    UpdateChecker::Configuration configuration_;
    bool canCheckForUpdates_ = false;
    bool automaticallyChecksForUpdates_ = false;
    bool isConfigured_ = false;
    bool included_ = true;
    QTimer automaticTimer_;
    std::atomic<bool> stopping_{false};  // ends a check in flight on destruction
    std::thread worker_;
};

}  // namespace orvane
