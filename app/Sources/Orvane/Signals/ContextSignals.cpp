/*
 * Gathers the frontmost application, its smoothed activity, calendar density and the time of day
 * into one timestamped sample with a mood vector. start hooks up the sources, and the owner's loop
 * then drives them through eventSources and poll. sample pulls the current values on request,
 * while presence stays out of it and is reported through the away handler or isAway.
 */
#include "Signals/ContextSignals.h"

#include "Signals/SignalMixer.h"

namespace orvane {

class ContextSignals::NoFrontmostApplication final : public FrontmostApplicationSource {
public:
    std::optional<Application> frontmostApplication() override { return std::nullopt; }
};

ContextSignals::ContextSignals(AppBuckets buckets, double activityTauSeconds,
                               std::unique_ptr<FrontmostApplicationSource> frontmost,
                               std::unique_ptr<CalendarStore> calendar,
                               std::unique_ptr<SystemPresenceMonitor> presence,
                               std::function<Clock::time_point()> now)
    : frontmost_(frontmost ? std::move(frontmost) : std::unique_ptr<FrontmostApplicationSource>(std::make_unique<NoFrontmostApplication>())),
      now_(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now)),
      smoother_(std::move(buckets), activityTauSeconds, *frontmost_, now_),
      calendar_(std::move(calendar)),
      presence_(std::move(presence)) {}

ContextSignals::~ContextSignals() { stop(); }

void ContextSignals::requestCalendarAccess(const std::function<void(bool granted)>& completion) {
    calendar_.requestAccess(completion);
}

void ContextSignals::start(SystemPresenceMonitor::AwayHandler onAway, std::function<void()> onActivation) {
    // activationObserver_ holds a single id: without this, a second start would overwrite it and
    // leave the first observer registered.
    stop();
    smoother_.start();
    if (onActivation) {
        activationObserver_ = frontmost_->addActivationObserver(
            [onActivation = std::move(onActivation)](const auto&) { onActivation(); });
    }
    if (presence_) {
        presence_->start(std::move(onAway));
        presence_->poll();
    }
}

void ContextSignals::stop() {
    smoother_.stop();
    if (activationObserver_) frontmost_->removeActivationObserver(*activationObserver_);
    activationObserver_.reset();
    if (presence_) presence_->stop();
}

void ContextSignals::whenPresenceKnown(std::function<void()> ready) {
    if (presence_) {
        presence_->whenStartStateKnown(std::move(ready));
    } else if (ready) {
        ready();
    }
}

std::vector<SignalSource*> ContextSignals::eventSources() {
    std::vector<SignalSource*> sources{frontmost_.get()};
    if (presence_) sources.push_back(presence_.get());
    return sources;
}

void ContextSignals::poll() {
    for (SignalSource* source : eventSources()) source->poll();
}

ContextSignals::Sample ContextSignals::sample() {
    Sample s;
    // The clock is read once, so activity, calendar and time of day all refer to the same instant.
    s.at = now_();
    s.application = frontmost_->frontmostApplication();
    s.activity = smoother_.snapshot(s.at);
    s.calendarDensity = calendar_.density(calendarWindowHours, s.at);
    s.timeOfDay = TimeOfDaySignal::contribution(s.at);
    s.vector = SignalMixer::vector(s.activity.weights, s.calendarDensity, s.at);
    return s;
}

}  // namespace orvane
