/*
 * Runs update checks on a worker thread and reports their outcome as signals on this object's own
 * thread. A user's request and the polling timer both lead to startCheck(), which bars further
 * checks until finishCheck() has joined the worker. The time of the last check is shared by both
 * routes, so a manual check also puts off the next automatic one. Without a usable configuration
 * the timer is not connected and no check starts.
 */
#include "Controller/UpdaterController.h"

#include <QUrl>

#include "OrvaneReleaseNotes/ReleaseNotesTracker.h"
#include "Platform/FileOpener.h"
#include "Shell/Error.h"

namespace orvane {

namespace {

// How often the automatic check asks whether a day has passed; the first time soon after launch.
constexpr int automaticPollMilliseconds = 60 * 60 * 1000;
constexpr int firstAutomaticPollMilliseconds = 30 * 1000;

}  // namespace

UpdaterController::UpdaterController(BundleInfo bundle, std::unique_ptr<QSettings> settings,
                                     std::map<std::string, std::string> environment, QObject* parent)
    : QObject(parent), bundle_(std::move(bundle)), settings_(std::move(settings)) {
    configuration_.feedURL = UpdateChecker::trimmed(bundle_.value("SUFeedURL").value_or(""));
    configuration_.publicKeyBase64 = UpdateChecker::trimmed(bundle_.value("SUPublicEDKey").value_or(""));
    configuration_.currentBuild = ReleaseNotesTracker::parseBuild(bundle_.value("CFBundleVersion").value_or("1"));
    configuration_.downloadFolder = UpdateChecker::defaultDownloadFolder(environment);
    configuration_.extraAuthorities = UpdateChecker::extraAuthoritiesFromEnvironment(environment);
    // The worker's copy of the configuration still points at this member, so the object must
    // outlive the thread; the join in the destructor sees to that.
    configuration_.cancelled = &stopping_;
    included_ = includedIn(bundle_);
    isConfigured_ = included_ && UpdateChecker::isConfigured(configuration_.feedURL, configuration_.publicKeyBase64);
    if (!isConfigured_) return;  // no checks ever; both flags stay false

    automaticallyChecksForUpdates_ = settings_->value(automaticChecksKey, true).toBool();
    canCheckForUpdates_ = true;
    connect(&automaticTimer_, &QTimer::timeout, this, [this] {
        // The first timeout switches the interval from 30 seconds to one hour. Polling hourly does
        // not mean checking hourly, as the stored time of the last check decides.
        automaticTimer_.setInterval(automaticPollMilliseconds);
        runAutomaticCheckIfDue();
    });
    automaticTimer_.setInterval(firstAutomaticPollMilliseconds);
    updateAutomaticTimer();
}

// A missing key counts as ON. The value is trimmed and upper-cased first, so " off " excludes the
// updater, while any word outside these four leaves it in.
bool UpdaterController::includedIn(const BundleInfo& bundle) {
    const QString value = QString::fromStdString(bundle.value("OrvaneUpdater").value_or("ON")).trimmed().toUpper();
    return value != QLatin1String("OFF") && value != QLatin1String("0") && value != QLatin1String("FALSE") &&
           value != QLatin1String("NO");
}

UpdaterController::~UpdaterController() {
    // A check in flight is called off inside libcurl (a quit does not wait out a silent
    // server); its queued result dies with this object.
    stopping_ = true;
    // Destroying a std::thread that is still joinable ends the program, so the join is needed even
    // when the check has long finished.
    if (worker_.joinable()) worker_.join();
}

void UpdaterController::setAutomaticallyChecksForUpdates(bool enabled) {
    if (enabled == automaticallyChecksForUpdates_) return;
    automaticallyChecksForUpdates_ = enabled;
    // When unconfigured, the flag changes and is signalled, but it is neither stored nor able to
    // start the timer.
    if (isConfigured_) {
        settings_->setValue(automaticChecksKey, enabled);
        updateAutomaticTimer();
    }
    emit automaticallyChecksForUpdatesChanged();
}

QString UpdaterController::appVersionLabel(const BundleInfo& bundle) {
    return QString::fromStdString(bundle.value("CFBundleShortVersionString").value_or("0.0.0") + " (" +
                                  bundle.value("CFBundleVersion").value_or("1") + ")");
}

bool UpdaterController::automaticCheckDue(const QDateTime& now) const {
    QDateTime last = settings_->value(lastCheckKey).toDateTime();
    // A last check in the future, as after the clock was set back, counts as due; otherwise
    // automatic checks would wait until the clock caught up.
    if (!last.isValid() || last > now) return true;
    return last.secsTo(now) >= automaticCheckIntervalSeconds;
}

void UpdaterController::checkForUpdates() {
    if (!isConfigured_ || !canCheckForUpdates_) return;
    startCheck(true);
}

void UpdaterController::runAutomaticCheckIfDue() {
    if (!isConfigured_ || !automaticallyChecksForUpdates_ || !canCheckForUpdates_) return;
    if (!automaticCheckDue(QDateTime::currentDateTimeUtc())) return;
    startCheck(false);
}

void UpdaterController::openPackage(const QString& file) { platform::FileOpener::open(QUrl::fromLocalFile(file)); }

void UpdaterController::startCheck(bool userInitiated) {
    // Assigning a new thread over a joinable one would end the program.
    if (worker_.joinable()) worker_.join();  // the last check has already reported
    setCanCheck(false);
    // The time is stored before the outcome is known, so a failed check also starts a new waiting
    // interval.
    settings_->setValue(lastCheckKey, QDateTime::currentDateTimeUtc());
    worker_ = std::thread([this, configuration = configuration_, userInitiated] {
        std::optional<UpdateOffer> offer;
        std::optional<QString> failure;
        // Error and std::exception become text here, since an exception leaving a thread function
        // ends the program.
        try {
            offer = UpdateChecker::check(configuration);
        } catch (const Error& e) {
            failure = QString::fromStdString(e.description());
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Queuing moves finishCheck() to this object's thread. Called directly, it would have the
        // worker join itself.
        QMetaObject::invokeMethod(
            this, [this, offer, failure, userInitiated] { finishCheck(offer, failure, userInitiated); },
            Qt::QueuedConnection);
    });
}

void UpdaterController::finishCheck(std::optional<UpdateOffer> offer, std::optional<QString> failure,
                                    bool userInitiated) {
    if (worker_.joinable()) worker_.join();
    // Checks are allowed again before the result signals go out, so a slot connected to one of
    // them can already start the next.
    setCanCheck(true);
    if (failure) {
        emit updateCheckFailed(*failure, userInitiated);
    } else if (offer) {
        emit updateOffered(QString::fromStdString(offer->version), offer->build, QString::fromStdString(offer->notes),
                           QString::fromStdString(offer->file.string()));
    } else {
        emit noUpdateAvailable(userInitiated);
    }
    emit checkFinished();
}

void UpdaterController::setCanCheck(bool value) {
    if (value == canCheckForUpdates_) return;
    canCheckForUpdates_ = value;
    emit canCheckForUpdatesChanged();
}

void UpdaterController::updateAutomaticTimer() {
    if (automaticallyChecksForUpdates_) {
        // Calling start() on a running QTimer restarts its interval, so an active timer is left to
        // run on.
        if (!automaticTimer_.isActive()) automaticTimer_.start();
    } else {
        automaticTimer_.stop();
    }
}

}  // namespace orvane
