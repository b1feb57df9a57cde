#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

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

    // Far beyond any real preferences file (a few hundred bytes): reading one would stall
    // every start and save.
    static constexpr qint64 maxFileBytes = 1 << 20;
    // The application's preferences file where QSettings keeps it by default
    // ($XDG_CONFIG_HOME/Orvane/Orvane.conf), found without reading it.
    static QString applicationFileName();
    // Moves `fileName` aside ("….too-large", then "….too-large.1", …) when it is larger than
    // `maxBytes`, before anything reads it; returns what to tell the user, else nothing.
    static std::optional<QString> setAsideIfOversized(const QString& fileName, qint64 maxBytes = maxFileBytes);
    // The same for the application's own file, checked once per process (later calls return
    // the first answer); call it before the first QSettings of the application is made.
    static const std::optional<QString>& checkApplicationFile();
    // What a failed save means for the user, for QSettings::status() after sync().
    static QString saveFailureText(const QSettings& settings);

    bool contains(const std::string& key) const override;
    std::optional<long long> integer(const std::string& key) const override;
    void setInteger(const std::string& key, long long value) override;

private:
    QSettings& settings_;
};

}  // namespace orvane
