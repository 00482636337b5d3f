#pragma once

#include "recognitions.h"
#include "settings/settings.h"

#include <QString>
#include <stop_token>

namespace quillory {

// The keys' place in the desktop's keyring (the Secret Service; KWallet where
// it offers one), reached through QtKeychain: service kKeyringService, one entry per
// INI key name. The keyring's jobs run on the application's main thread; a
// call from another thread waits for them there.
class Keyring
{
public:
    // Whether a keyring answers on the session bus. Asked of the bus itself,
    // at once: a desktop without one never waits for D-Bus time-outs, and a
    // keyring that is merely installed is not started by asking.
    static bool available();

    // The stored value, empty when there is none (or when stop is requested
    // first). Throws Error when the keyring fails or does not answer in time.
    static QString read(const QString& name, std::stop_token stop = {});
    static void write(const QString& name, const QString& value);
    // Nothing stored is not a failure.
    static void remove(const QString& name);

    // Fills the empty keys of credentials from the keyring when one is
    // available. A failing keyring leaves them empty: the recognition then
    // says which key it lacks.
    static void fillCredentials(Credentials& credentials, std::stop_token stop = {});
};

} // namespace quillory
