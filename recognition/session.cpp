#include "session.h"

namespace quillory {

Session::Session(Settings settings) : m_settings(std::move(settings)) {}

Session::~Session() = default;

Settings Session::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void Session::setSettings(const Settings& settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

Session::ClientLease::ClientLease(Session& session, std::unique_ptr<ServiceClient> client)
    : m_session(&session), m_client(std::move(client))
{
}

Session::ClientLease::~ClientLease()
{
    if (!m_client)
        return;
    m_client->setStopToken({});
    std::lock_guard lock(m_session->m_mutex);
    m_session->m_idleClients.push_back(std::move(m_client));
}

Session::ClientLease Session::client(std::stop_token stop)
{
    std::unique_ptr<ServiceClient> client;
    NetworkOptions network;
    std::shared_ptr<ServiceClient::CookieJar> cookies;
    {
        std::lock_guard lock(m_mutex);
        network = m_settings.network();
        if (!m_cookies)
            m_cookies = ServiceClient::newCookieJar();
        cookies = m_cookies;
        if (!m_idleClients.empty()) {
            client = std::move(m_idleClients.back());
            m_idleClients.pop_back();
        }
    }
    if (client)
        client->setNetworkOptions(network);
    else
        client = std::make_unique<ServiceClient>(network, std::move(cookies));
    client->reset();
    client->setStopToken(std::move(stop));
    return ClientLease(*this, std::move(client));
}

QString Session::accessToken(const QString& key, const std::function<AccessToken()>& fetch)
{
    // A token is given up a minute early so it cannot run out during an exchange.
    static constexpr std::chrono::seconds kMargin{60};
    std::lock_guard lock(m_tokenMutex);
    const auto now = std::chrono::steady_clock::now();
    const auto cached = m_tokens.find(key);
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
    if (cached != m_tokens.end() && cached->second.value == value)
        m_tokens.erase(cached);
}

} // namespace quillory
