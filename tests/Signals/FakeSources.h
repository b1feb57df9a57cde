#pragma once

#include "Signals/FrontmostApplicationSource.h"

namespace orvane::test {

// A frontmost application that the test sets; `activate` also tells the observers.
class FakeFrontmostSource : public FrontmostApplicationSource {
public:
    std::optional<Application> front;

    std::optional<Application> frontmostApplication() override { return front; }

    void activate(std::optional<std::string> identifier) {
        front = identifier ? std::optional<Application>(Application{identifier, identifier}) : std::nullopt;
        notifyActivation(front);
    }
};

}  // namespace orvane::test
