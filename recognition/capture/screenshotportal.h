#pragma once

#include <QByteArray>

#include <chrono>
#include <stop_token>

namespace quillory {

// Asks the desktop's screenshot portal (org.freedesktop.portal.Screenshot on
// the session bus) for a picture of every screen, without its dialog, and
// waits for the answer in a local event loop, at most timeout. Returns the
// bytes of the file the portal names; the file is removed when it lies in the
// temporary folder (a copy kept in the person's pictures is left alone).
//
// Throws CaptureUnavailableError (recognitions.h) when there is no session
// bus or no portal on it, Cancelled when stop is requested or the person
// declined, and Error naming the portal with what it said for anything else.
QByteArray takePortalScreenshot(const std::stop_token& stop, std::chrono::milliseconds timeout);

} // namespace quillory
