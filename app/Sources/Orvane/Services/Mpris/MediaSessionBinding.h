#pragma once

#include <QObject>

namespace orvane {

class MediaSession;
class MoodController;

// Keeps the desktop's media controls in step with the controller: the session is on the bus
// while the controller runs, shows its station and what is playing, follows its volume, and
// its commands (play, pause, toggle, next, previous, volume) become the controller's slots.
// The controller does not know the session exists.
//
// Threads: the GUI thread, which owns both.
class MediaSessionBinding : public QObject {
    Q_OBJECT
public:
    MediaSessionBinding(MoodController& controller, MediaSession& session, QObject* parent = nullptr);

private:
    void start();
    void publish();

    MoodController& controller_;
    MediaSession& session_;
};

}  // namespace orvane
