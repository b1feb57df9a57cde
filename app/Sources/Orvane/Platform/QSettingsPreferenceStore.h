#pragma once

#include <QSettings>
#include <memory>

#include "OrvaneReleaseNotes/PreferenceStore.h"

namespace orvane {

// The release-notes tracker's preferences over a QSettings store: the application's own one
// (the file the controller writes too) or, in tests, one on a file of their own. Used on the
// thread that owns `settings`, normally the GUI thread.
class QSettingsPreferenceStore : public PreferenceStore {
public:
    explicit QSettingsPreferenceStore(QSettings& settings) : settings_(settings) {}

    // The application's preference store: organisation and application "Orvane", native
    // format, which on Linux is the INI file ~/.config/Orvane/Orvane.conf.
    static std::unique_ptr<QSettings> applicationSettings();

    bool contains(const std::string& key) const override;
    std::optional<long long> integer(const std::string& key) const override;
    void setInteger(const std::string& key, long long value) override;

private:
    QSettings& settings_;
};

}  // namespace orvane
