#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// Where the level bars read the output's band levels. The function must be cheap (the
// output engine's smoothed meter); the bars call it at most once per frame. GUI thread.
class LevelMeter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a level meter comes from the popover model")
public:
    using Provider = std::function<std::vector<double>()>;

    explicit LevelMeter(QObject* parent = nullptr) : QObject(parent) {}
    void setProvider(Provider provider) { provider_ = std::move(provider); }
    std::vector<double> levels() const { return provider_ ? provider_() : std::vector<double>{}; }

private:
    Provider provider_;
};

}  // namespace orvane::ui
