/*
 * Answers property reads from the session's current state and turns each D-Bus call into a session
 * request. It keeps no state of its own, so reads and change signals draw on the same values.
 */
#include "Services/Mpris/MprisPlayerAdaptor.h"

#include "Services/Mpris/MediaSession.h"

namespace orvane {

MprisPlayerAdaptor::MprisPlayerAdaptor(MediaSession* session) : QDBusAbstractAdaptor(session), session_(session) {}

QString MprisPlayerAdaptor::playbackStatus() const { return session_->playbackStatus(); }
QVariantMap MprisPlayerAdaptor::metadata() const { return session_->metadata(); }
double MprisPlayerAdaptor::volume() const { return session_->volume(); }
// Only a request: a read straight afterwards can still return the old volume.
void MprisPlayerAdaptor::setVolume(double volume) { session_->requestVolume(volume); }

void MprisPlayerAdaptor::Next() { session_->requestNext(); }
void MprisPlayerAdaptor::Previous() { session_->requestPrevious(); }
void MprisPlayerAdaptor::Pause() { session_->requestPause(); }
void MprisPlayerAdaptor::PlayPause() { session_->requestToggle(); }
void MprisPlayerAdaptor::Stop() { session_->requestPause(); }
void MprisPlayerAdaptor::Play() { session_->requestPlay(); }

}  // namespace orvane
