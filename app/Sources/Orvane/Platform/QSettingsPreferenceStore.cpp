#include "Platform/QSettingsPreferenceStore.h"

namespace orvane {

std::unique_ptr<QSettings> QSettingsPreferenceStore::applicationSettings() {
    return std::make_unique<QSettings>(QStringLiteral("Orvane"), QStringLiteral("Orvane"));
}

bool QSettingsPreferenceStore::contains(const std::string& key) const {
    return settings_.contains(QString::fromStdString(key));
}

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
