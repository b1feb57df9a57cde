#include "Signals/FrontmostApplicationSource.h"

#include <vector>

namespace orvane {

FrontmostApplicationSource::ObserverID FrontmostApplicationSource::addActivationObserver(ActivationHandler handler) {
    ObserverID id = nextID_++;
    observers_.emplace(id, std::move(handler));
    return id;
}

void FrontmostApplicationSource::removeActivationObserver(ObserverID id) { observers_.erase(id); }

void FrontmostApplicationSource::notifyActivation(const std::optional<Application>& application) {
    // A handler may remove observers, so call a copy of the list.
    std::vector<ActivationHandler> handlers;
    for (const auto& [id, handler] : observers_) handlers.push_back(handler);
    for (const auto& handler : handlers) handler(application);
}

}  // namespace orvane
