#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

namespace orvane::ui {

// Light or dark appearance and the reduce-motion wish, from the XDG desktop portal's
// settings (followed live through SettingChanged), else from the application palette.
// Portal calls are asynchronous, so a missing or slow portal never blocks. GUI thread.
class DesktopAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)

public:
    explicit DesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool dark() const;
    bool reduceMotion() const { return reduceMotion_.value_or(false); }

    // org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, else no
    // preference (empty).
    static std::optional<bool> darkFromColorScheme(const QVariant& value);
    // GNOME's enable-animations (false asks for reduced motion) and KDE's
    // AnimationDurationFactor (0 asks for it); empty for any other setting.
    static std::optional<bool> reduceMotionFromSetting(const QString& group, const QString& key, const QVariant& value);
    // The palette's answer: a window colour darker than mid-grey.
    static bool paletteIsDark();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void settingChanged(const QDBusMessage& message);  // (group, key, value)

private:
    void read(const QString& group, const QString& key);
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection bus_;
    std::optional<bool> portalDark_;
    std::optional<bool> reduceMotion_;
    bool paletteDark_ = false;
};

}  // namespace orvane::ui
