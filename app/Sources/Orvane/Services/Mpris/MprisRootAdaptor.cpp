/*
 * Passes Raise and Quit on to the session, which decides whether to act, and reads the raise flag
 * from it.
 */
#include "Services/Mpris/MprisRootAdaptor.h"

#include "Services/Mpris/MediaSession.h"

namespace orvane {

MprisRootAdaptor::MprisRootAdaptor(MediaSession* session) : QDBusAbstractAdaptor(session), session_(session) {}

bool MprisRootAdaptor::canRaise() const { return session_->canRaise(); }

void MprisRootAdaptor::Raise() { session_->requestRaise(); }

void MprisRootAdaptor::Quit() { session_->requestQuit(); }

}  // namespace orvane
