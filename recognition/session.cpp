/*
 * Keeps what recognitions share under one mutex: the settings with a one-time credential lookup
 * guarded by a generation counter, a pool of idle service clients that share one cookie jar, and
 * notes already shown. Access tokens are cached under a second mutex that is held across a fetch,
 * so concurrent callers make a single fetch.
 */
#include "session.h"

#include "keyring.h"

namespace quillory {

namespace {

bool lacksKey(const Credentials& credentials)
{
    // True as soon as any credential field is empty, which is what triggers a lookup in
    // settings().
    for (const CredentialKey& key : credentialKeys())
        if ((credentials.*key.field).isEmpty())
            return true;
    return false;
}

} // namespace

Session::Session(Settings settings)
    : m_settings(std::move(settings)), m_lookup(&Keyring::fillCredentials)
{
}

Session::~Session() = default;

Settings Session::settings(std::stop_token stop) const
{
    // The lookup runs unlocked: it may wait on the main thread, which must
    // never wait on this session in turn.
    CredentialLookup lookup;
    Settings settings;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        // No lookup when one already completed for these settings, when no lookup is set, or when
        // every key is present.
        if (m_lookedUp || !m_lookup || !lacksKey(m_settings.credentials()))
            return m_settings;
        lookup = m_lookup;
        settings = m_settings;
        generation = m_generation;
    }
    Credentials credentials = settings.credentials();
    lookup(credentials, stop);
    settings.setCredentials(credentials);
    // A stopped lookup is not stored, so m_lookedUp stays false and the next call tries again; the
    // caller still gets whatever was filled.
    if (stop.stop_requested())
        return settings;
    std::lock_guard lock(m_mutex);
    // A setSettings call during the unlocked lookup bumps m_generation, so the stale result is
    // returned to this caller but not stored over the newer settings.
    if (generation == m_generation) {
        m_settings = settings;
        m_lookedUp = true;
    }
    return settings;
}

void Session::setSettings(const Settings& settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_lookedUp = false;
    ++m_generation;
}

void Session::setCredentialLookup(CredentialLookup lookup)
{
    std::lock_guard lock(m_mutex);
    m_lookup = std::move(lookup);
    m_lookedUp = false;
}

Session::ClientLease Session::client(std::stop_token stop)
{
    std::shared_ptr<ServiceClient> client;
    NetworkOptions network;
    std::shared_ptr<ServiceClient::CookieJar> cookies;
    {
        std::lock_guard lock(m_mutex);
        network = m_settings.network();
        // Made once and shared by every client, pooled or new.
        if (!m_cookies)
            m_cookies = ServiceClient::newCookieJar();
        cookies = m_cookies;
        if (!m_idleClients.empty()) {
            client = std::static_pointer_cast<ServiceClient>(std::move(m_idleClients.back()));
            m_idleClients.pop_back();
        }
    }
    // A reused client takes the network options in force now; reset and the stop token apply to
    // reused and new clients alike.
    if (client)
        client->setNetworkOptions(network);
    else
        client = std::make_shared<ServiceClient>(network, std::move(cookies));
    client->reset();
    client->setStopToken(std::move(stop));
    return ClientLease(*this, m_idleClients, std::move(client));
}

bool Session::firstTime(const QString& note)
{
    std::lock_guard lock(m_mutex);
    if (m_notes.contains(note))
        return false;
    m_notes << note;
    return true;
}

QString Session::accessToken(const QString& key, const std::function<AccessToken()>& fetch)
{
    // A token is given up a minute early so it cannot run out during an exchange.
    static constexpr std::chrono::seconds kMargin{60};
    std::lock_guard lock(m_tokenMutex);
    const auto now = std::chrono::steady_clock::now();
    const auto cached = m_tokens.find(key);
    // Example: a token with a 3600 s lifetime is reused until 3540 s after its fetch; a lifetime
    // under 60 s is already expired when stored, so each call fetches.
    if (cached != m_tokens.end() && now < cached->second.reuseUntil)
        return cached->second.value;
    const AccessToken fresh = fetch();
    m_tokens[key] = CachedToken{fresh.value, now + fresh.lifetime - kMargin};
    return fresh.value;
}

void Session::forgetAccessToken(const QString& key, const QString& value)
{
    std::lock_guard lock(m_tokenMutex);
    const auto cached = m_tokens.find(key);
    // Erased only if the value matches, so a token another caller has already refreshed stays
    // cached.
    if (cached != m_tokens.end() && cached->second.value == value)
        m_tokens.erase(cached);
}

} // namespace quillory
