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
    // A handler may add or remove observers: call those registered now, each only while it
    // is still registered, through a copy that outlives its own removal.
    std::vector<ObserverID> ids;
    for (const auto& [id, handler] : observers_) ids.push_back(id);
    for (ObserverID id : ids) {
        auto found = observers_.find(id);
        if (found == observers_.end()) continue;
        const ActivationHandler handler = found->second;
        handler(application);
    }
}

}  // namespace orvane
