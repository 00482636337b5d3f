#pragma once

#include "net/serviceclient.h"
#include "recognitions.h"
#include "result.h"
#include "settings/settings.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <typeindex>
#include <vector>

namespace quillory {

class RecognitionEffects;

// What recognitions share for the life of the program (a window, a command):
// the settings in force, the service clients with their common cookies, and
// whatever is costly to set up again. Nothing is set up before a recognition
// needs it. Thread-safe. What it recognises, dictates and warms up is
// assembled from the wings in assembly.cpp; recognize() returns every result
// through finishedRecognition (unfinished.h), the one place where what ended a
// recognition early becomes its outcome.
class Session : public RecognitionSession
{
public:
    explicit Session(Settings settings = {});
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A copy of the settings in force; a change applies from the next
    // recognition on. Keys that neither the environment nor the file gave are
    // looked up once (in the keyring, unless told otherwise) and kept; a lookup
    // cut short by stop is tried again next time.
    Settings settings(std::stop_token stop = {}) const override;
    void setSettings(const Settings& settings) override;

    RecognitionResult recognize(const RecognitionRequest& request, const Settings& settings,
                                RecognitionEffects& effects, std::stop_token stop) override;
    DictationSummary dictate(const Settings& settings, DictationSink& sink,
                             std::stop_token stopListening, std::stop_token abort) override;
    void warmUpPictures(const Settings& settings) override;

    // Fills empty keys; the default asks the keyring. An empty lookup asks nothing.
    using CredentialLookup = std::function<void(Credentials&, std::stop_token)>;
    void setCredentialLookup(CredentialLookup lookup);

    // Something costly lent from one of the session's pools to one user at a
    // time, and given back to the pool when the lease ends.
    using Pool = std::vector<std::shared_ptr<void>>;
    template <typename T> class Lease
    {
    public:
        Lease(Session& session, Pool& pool, std::shared_ptr<T> item)
            : m_session(&session), m_pool(&pool), m_item(std::move(item))
        {
        }
        ~Lease()
        {
            if (!m_item)
                return;
            std::lock_guard lock(m_session->m_mutex);
            m_pool->push_back(std::move(m_item));
        }
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        T& operator*() const { return *m_item; }
        T* operator->() const { return m_item.get(); }

    private:
        Session* m_session;
        Pool* m_pool;
        std::shared_ptr<T> m_item;
    };

    // A service client for one exchange sequence. Clients share their
    // cookies; each has its own connection.
    using ClientLease = Lease<ServiceClient>;
    // The client has the network options in force and stops with stop.
    ClientLease client(std::stop_token stop = {});

    // An engine of type T called name (a local OCR engine, say) for one
    // recognition, made with make when none is idle. Engines are kept once
    // made, so a later recognition does not pay their start-up again; leases
    // held at once (one per thread) get an engine each.
    template <typename T>
    Lease<T> engine(const QString& name, const std::function<std::unique_ptr<T>()>& make)
    {
        std::shared_ptr<T> item;
        EnginePool* pool = nullptr;
        {
            std::lock_guard lock(m_mutex);
            pool = &m_engines[{std::type_index(typeid(T)), name}];
            if (!pool->idle.empty()) {
                item = std::static_pointer_cast<T>(std::move(pool->idle.back()));
                pool->idle.pop_back();
            }
        }
        // Made unlocked: loading an engine takes a while.
        if (!item) {
            item = make();
            std::lock_guard lock(m_mutex);
            ++pool->made;
        }
        return Lease<T>(*this, pool->idle, std::move(item));
    }
    // How many engines of type T called name were made: as many as
    // recognitions ever used at once.
    template <typename T> int enginesMade(const QString& name) const
    {
        std::lock_guard lock(m_mutex);
        const auto pool = m_engines.find({std::type_index(typeid(T)), name});
        return pool == m_engines.end() ? 0 : pool->second.made;
    }
    // True the first time the session is given note: a note is shown once.
    bool firstTime(const QString& note);
    // An access token, shared by every recognition of the session and kept in
    // memory only, until a minute before it expires. key says whom it is for
    // (the token URL with its keys); fetch is called when there is none, by
    // one caller at a time, so callers arriving together make one fetch.
    struct AccessToken
    {
        QString value;
        std::chrono::seconds lifetime;
    };
    QString accessToken(const QString& key, const std::function<AccessToken()>& fetch);
    // The service refused value: the next call fetches a new one (unless another
    // caller already did).
    void forgetAccessToken(const QString& key, const QString& value);

private:
    mutable std::mutex m_mutex;
    mutable Settings m_settings;
    mutable bool m_lookedUp = false;
    quint64 m_generation = 0; // counts setSettings calls
    CredentialLookup m_lookup;
    std::shared_ptr<ServiceClient::CookieJar> m_cookies;
    Pool m_idleClients;
    struct EnginePool
    {
        Pool idle;
        int made = 0;
    };
    std::map<std::pair<std::type_index, QString>, EnginePool> m_engines;
    QStringList m_notes;

    struct CachedToken
    {
        QString value;
        std::chrono::steady_clock::time_point reuseUntil;
    };
    std::mutex m_tokenMutex; // held across a fetch
    std::map<QString, CachedToken> m_tokens;
};

// One recognition's view of the world: the settings it runs with (a snapshot
// taken when it starts), the session, the effects and the user's stop request.
// A recognition returns what it read; what ends it early it throws (with what
// it read so far as Unfinished, see unfinished.h).
struct RecognitionContext
{
    Settings settings;
    Session& session;
    RecognitionEffects& effects;
    std::stop_token stop;
};

} // namespace quillory
