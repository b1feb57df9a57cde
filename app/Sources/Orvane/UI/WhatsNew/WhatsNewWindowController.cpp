/*
 * Decides when the What's New window appears and with which releases, and owns the window and the
 * sheet model behind it. Both ways in, the automatic prompt after an update and the release notes
 * opened by hand, meet in present(), which fills the sheet before showing the window. The window
 * is created on first use, then hidden and reused. Overloads without parameters supply the real
 * settings, bundle, environment and arguments; the others take them from the caller.
 */
#include "UI/WhatsNew/WhatsNewWindowController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>

#include "Controller/UpdaterController.h"
#include "OrvaneReleaseNotes/ReleaseNotesCatalog.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Shell/AppRuntime.h"
#include "Shell/BundleInfo.h"
#include "UI/Popover/PopoverModel.h"
#include "UI/Popover/PopoverWindow.h"

namespace orvane::ui {

namespace {

ReleaseNotesTracker::BundleLookup mainBundle() {
    return [](const std::string& key) { return BundleInfo::main().value(key); };
}

std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    return arguments;
}

}  // namespace

WhatsNewWindowController::WhatsNewWindowController(UpdaterController* updater, std::vector<ReleaseNoteEntry> catalog,
                                                   QString appIcon, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)), sheet_(updater, std::move(appIcon)) {
    sheet_.setOnDismiss([this] {
        // Hides rather than destroys, so the next presentation reuses the loaded QML. The sheet
        // can exist before any window does, hence the check.
        if (window_) window_->hide();
    });
}

WhatsNewWindowController::~WhatsNewWindowController() = default;

void WhatsNewWindowController::follow(const ui::PopoverModel* model) {
    // Captures the bare model pointer; the connections end with either object, so the lambda isn't
    // called by a destroyed model.
    const auto update = [this, model] {
        sheet_.setStation(QString::fromStdString(model->state().status.station));
        sheet_.setDark(model->dark());
    };
    connect(model, &ui::PopoverModel::stateChanged, this, update);
    connect(model, &ui::PopoverModel::appearanceChanged, this, update);
    // Takes over the current station and appearance at once, as the signals announce only later
    // changes.
    update();
}

void WhatsNewWindowController::presentIfUpdated(PreferenceStore& defaults,
                                                const ReleaseNotesTracker::BundleLookup& bundle,
                                                const std::map<std::string, std::string>& environment,
                                                const std::vector<std::string>& arguments) {
    // Comes before the tracker is asked, so a suppressed run doesn't consume the pending notes.
    if (ReleaseNotesTracker::shouldSuppressAutoPrompt(environment, arguments)) return;
    auto notes = ReleaseNotesTracker(defaults, bundle).consumePendingUpdateNotes();
    if (!notes || notes->empty()) return;
    // Queued with this object as the context: nothing happens once it is gone.
    QTimer::singleShot(0, this, [this, entries = std::move(*notes)]() mutable { present(std::move(entries), true); });
}

void WhatsNewWindowController::presentIfUpdated() {
    auto settings = QSettingsPreferenceStore::applicationSettings();
    // The store works on `settings`, so both stay alive for the whole call. The queued
    // presentation needs neither, as it carries its own entries.
    QSettingsPreferenceStore defaults(*settings);
    presentIfUpdated(defaults, mainBundle(), AppRuntime::Inputs::current().environment, processArguments());
}

void WhatsNewWindowController::presentReleaseNotes(PreferenceStore& defaults,
                                                   const ReleaseNotesTracker::BundleLookup& bundle) {
    // Opening the notes by hand also records the current build as seen, whether or not the catalog
    // has entries.
    ReleaseNotesTracker(defaults, bundle).markCurrentBuildSeen();
    std::vector<ReleaseNoteEntry> newest;
    // The catalog's first entry is taken as the newest. With an empty catalog the sheet gets no
    // releases, but the window still opens.
    if (!catalog_.empty()) newest.push_back(catalog_.front());
    present(std::move(newest), false);
}

void WhatsNewWindowController::presentReleaseNotes() {
    auto settings = QSettingsPreferenceStore::applicationSettings();
    QSettingsPreferenceStore defaults(*settings);
    presentReleaseNotes(defaults, mainBundle());
}

void WhatsNewWindowController::present(std::vector<ReleaseNoteEntry> entries, bool isPostUpdatePrompt) {
    sheet_.setContent(std::move(entries), catalog_, isPostUpdatePrompt);
    if (!window_) {
        createWindow();
        centre();
    } else if (!window_->isVisible()) {
        centre();
    }
    window_->show();
    // A window that is already open may lie behind others, so showing it isn't enough.
    window_->raise();
    window_->requestActivate();
}

void WhatsNewWindowController::createWindow() {
    window_ = std::make_unique<QQuickView>();
    // The engine must be prepared before setSource() loads the QML with it.
    ui::PopoverWindow::prepareEngine(*window_->engine());
    // Titled and closable; no minimise or zoom buttons.
    window_->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window_->setTitle(QString::fromUtf8(windowTitle));
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    const QSize size(ui::WhatsNewSheet::kWidth, ui::WhatsNewSheet::kHeight);
    // Equal minimum and maximum sizes make the window fixed, and the root object is stretched to
    // fill it.
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
    window_->resize(size);
    // Must precede setSource(), which creates the root object with these properties. The sheet is
    // passed as a pointer and stays owned by this controller.
    window_->setInitialProperties({{QStringLiteral("sheet"), QVariant::fromValue(&sheet_)}});
    window_->setSource(QUrl(QStringLiteral("qrc:/Orvane/UI/WhatsNewSheet.qml")));
}

void WhatsNewWindowController::centre() {
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    // Without a screen the window keeps its position.
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // Uses the window's size, so createWindow() must have set it. On a free area of 1920 by 1040
    // at the origin, the centre is 959, 519 and the 560 by 540 window goes to 679, 249.
    window_->setPosition(available.center() - QPoint(window_->width() / 2, window_->height() / 2));
}

}  // namespace orvane::ui
