/*
 * Keeps integer preferences in a QSettings store and guards the file behind it. The size check
 * finds the path without opening a QSettings, so an oversized file can be renamed before anything
 * parses it. The texts returned here are meant for the user.
 */
#include "Platform/QSettingsPreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvane {

QString QSettingsPreferenceStore::applicationFileName() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Orvane/Orvane.conf");
}

std::optional<QString> QSettingsPreferenceStore::setAsideIfOversized(const QString& fileName, qint64 maxBytes) {
    const QFileInfo info(fileName);
    // The limit itself is allowed: with the default, 1,048,576 bytes stay and 1,048,577 are moved.
    // A missing file or a folder gives no note.
    if (!info.isFile() || info.size() <= maxBytes) return std::nullopt;
    QString aside = fileName + QStringLiteral(".too-large");
    // Looks for a free name, because QFile::rename() does not overwrite and an earlier file set
    // aside must survive. arg() applies to the suffix alone, so a percent sign in the path is
    // untouched.
    for (int n = 1; QFileInfo::exists(aside); ++n) aside = fileName + QStringLiteral(".too-large.%1").arg(n);
    const QString size = QStringLiteral("%1 MB").arg(static_cast<double>(info.size()) / 1e6, 0, 'f', 1);
    if (!QFile::rename(fileName, aside)) {
        return QStringLiteral("The preferences file “%1” is %2, far beyond any real one, and could not be set aside; "
                              "Orvane uses its defaults and your choices will not be remembered.")
            .arg(fileName, size);
    }
    return QStringLiteral("Orvane starts from its default preferences: the preferences file “%1” was %2, far "
                          "beyond any real one, and was set aside as “%3”.")
        .arg(fileName, size, aside);
}

const std::optional<QString>& QSettingsPreferenceStore::checkApplicationFile() {
    static const std::optional<QString> note = setAsideIfOversized(applicationFileName());
    return note;
}

// Call it only after a failed sync: any status but AccessError, NoError included, is worded as a
// format problem.
QString QSettingsPreferenceStore::saveFailureText(const QSettings& settings) {
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    const QString why = settings.status() == QSettings::AccessError
                            ? QStringLiteral("the folder “%1” cannot be written").arg(QDir::toNativeSeparators(folder))
                            : QStringLiteral("the file “%1” is not in a format Orvane can write").arg(settings.fileName());
    return QStringLiteral("Your choices will not be remembered after Orvane quits: Orvane cannot save its "
                          "preferences (%1).")
        .arg(why);
}

std::unique_ptr<QSettings> QSettingsPreferenceStore::applicationSettings() {
    return std::make_unique<QSettings>(QStringLiteral("Orvane"), QStringLiteral("Orvane"));
}

bool QSettingsPreferenceStore::contains(const std::string& key) const {
    return settings_.contains(QString::fromStdString(key));
}

// A missing key reads as empty text and gives nothing, as do "4.5" and a number beyond 64 bits; "
// 42 " gives 42.
std::optional<long long> QSettingsPreferenceStore::integer(const std::string& key) const {
    QVariant value = settings_.value(QString::fromStdString(key));
    bool ok = false;
    qlonglong number = value.toString().trimmed().toLongLong(&ok);  // INI files keep every value as text
    if (!ok) return std::nullopt;
    return number;
}

void QSettingsPreferenceStore::setInteger(const std::string& key, long long value) {
    settings_.setValue(QString::fromStdString(key), static_cast<qlonglong>(value));
}

}  // namespace orvane
