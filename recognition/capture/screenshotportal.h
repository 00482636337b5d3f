#pragma once

#include <QByteArray>

#include <chrono>
#include <stop_token>

namespace quillory {

// Asks the desktop's screenshot portal (org.freedesktop.portal.Screenshot on
// the session bus) for a picture of every screen, without its dialog, and
// waits for the answer in a local event loop, at most timeout. Returns the
// bytes of the file the portal names, read as readPortalPicture
// (portalpicture.h) allows; the file itself is left where it is.
//
// Throws CaptureUnavailableError (recognitions.h) when there is no session
// bus or no portal on it, Cancelled when stop is requested or the person
// declined, and Error naming the portal with what it said for anything else.
QByteArray takePortalScreenshot(const std::stop_token& stop, std::chrono::milliseconds timeout);

} // namespace quillory
