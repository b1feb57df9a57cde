#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Signals/SignalSource.h"

namespace orvane {

// Where the frontmost application comes from (the X11 active window, or a fake in tests).
// Observers are told whenever another application becomes active.
class FrontmostApplicationSource : public SignalSource {
public:
    struct Application {
        std::optional<std::string> identifier;     // e.g. "org.gnome.Nautilus"
        std::optional<std::string> localizedName;  // e.g. "Files"
        bool operator==(const Application&) const = default;
    };
    // Absent when no application is in front.
    using ActivationHandler = std::function<void(const std::optional<Application>&)>;
    using ObserverID = int;

    virtual ~FrontmostApplicationSource() = default;

    virtual std::optional<Application> frontmostApplication() = 0;

    ObserverID addActivationObserver(ActivationHandler handler);
    void removeActivationObserver(ObserverID id);

protected:
    void notifyActivation(const std::optional<Application>& application);

private:
    std::map<ObserverID, ActivationHandler> observers_;
    ObserverID nextID_ = 1;
};

}  // namespace orvane
