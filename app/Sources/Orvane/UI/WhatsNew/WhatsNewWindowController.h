#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QQuickView>

#include "OrvaneReleaseNotes/PreferenceStore.h"
#include "OrvaneReleaseNotes/ReleaseNoteEntry.h"
#include "OrvaneReleaseNotes/ReleaseNotesTracker.h"
#include "UI/WhatsNew/WhatsNewSheet.h"

namespace orvane {
class UpdaterController;
}
namespace orvane::ui {
class PopoverModel;
}

namespace orvane::ui {

// Owns the one What's New window (560 × 540, created on first use, only hidden when closed
// and reused for every later presentation) and decides when to show it: once after an
// update, and whenever the user asks for the release notes. GUI thread.
class WhatsNewWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* windowTitle = "What\u2019s New in Orvane";
    static constexpr const char* appIconURL = "qrc:/desktop/org.orvane.Orvane.svg";

    // `updater` may be null; `appIcon` empty draws the fallback tile.
    WhatsNewWindowController(UpdaterController* updater, std::vector<ReleaseNoteEntry> catalog,
                             QString appIcon = QString::fromLatin1(appIconURL), QObject* parent = nullptr);
    ~WhatsNewWindowController() override;

    // The window follows the popover's station palette and light or dark appearance.
    void follow(const ui::PopoverModel* model);

    // The launch check: unless this run suppresses the prompt, the notes of an update are
    // shown once, queued so that launch finishes first.
    void presentIfUpdated(PreferenceStore& defaults, const ReleaseNotesTracker::BundleLookup& bundle,
                          const std::map<std::string, std::string>& environment,
                          const std::vector<std::string>& arguments);
    // With the application's preferences, the main bundle and the process's environment and
    // arguments.
    void presentIfUpdated();
    // The manual opening: the newest release; this build will not prompt again.
    void presentReleaseNotes(PreferenceStore& defaults, const ReleaseNotesTracker::BundleLookup& bundle);
    void presentReleaseNotes();

    void present(std::vector<ReleaseNoteEntry> entries, bool isPostUpdatePrompt);

    // Null until the first presentation.
    QQuickView* window() const { return window_.get(); }
    ui::WhatsNewSheet& sheet() { return sheet_; }

private:
    void createWindow();
    void centre();

    std::vector<ReleaseNoteEntry> catalog_;
    ui::WhatsNewSheet sheet_;
    std::unique_ptr<QQuickView> window_;
};

}  // namespace orvane::ui
