// The keyring's lookup as recognitions meet it: asked only for missing keys,
// once per session, and never waited for when no keyring runs. Runs inside a
// private D-Bus session where a keyring could be started but none is running
// (scripts/test-keyring-session.sh --no-keyring).

#include "keyring.h"
#include "session.h"
#include "settings/settings.h"
#include "speech/speechservice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stop_token>
#include <thread>

using namespace quillory;

namespace {

// Well below D-Bus's default reply time-out of 25 s, so a call that waited
// for one cannot pass; far above what asking the bus daemon takes.
constexpr qint64 kNoWaitMs = 5000;

bool secretServiceRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.secrets"));
}

class NoKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qgetenv("QUILLORY_TEST_KEYRING") != "no")
            GTEST_SKIP() << "needs the private bus of scripts/test-keyring-session.sh --no-keyring";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_FALSE(secretServiceRunning());
    }
};

TEST_F(NoKeyringTest, NoSecretServiceMeansNoWaitAndNothingStarted)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Keyring::available());

    // A session lacking every key asks, finds no keyring and goes on at once.
    Session session(Settings{});
    const Settings settings = session.settings();
    EXPECT_LT(clock.elapsed(), kNoWaitMs);
    EXPECT_TRUE(settings.credentials().speechApiKey.isEmpty());
    EXPECT_TRUE(settings.credentials().cloudSecretKey.isEmpty());

    // Asking must not have had the bus start the installed keyring.
    EXPECT_FALSE(secretServiceRunning());
}

TEST_F(NoKeyringTest, NoSessionBusAtAllMeansNoKeyring)
{
    QTemporaryDir runtime; // holds no bus socket
    ASSERT_TRUE(runtime.isValid());
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QElapsedTimer clock;
    clock.start();
    const bool available = Keyring::available();
    const qint64 elapsed = clock.elapsed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtimeDir);
    EXPECT_FALSE(available);
    EXPECT_LT(elapsed, kNoWaitMs);
}

// The session's side of the lookup, with a lookup that counts its calls.
// The command line asks on its main thread; a signal's stop comes from
// another thread and must end the wait at once, however many keys are missing.
TEST_F(NoKeyringTest, AStopEndsTheWaitForAKeyringThatNeverAnswers)
{
    // A keyring that holds its name on the bus but is frozen: calls to it queue.
    QProcess frozen;
    frozen.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--hold-secret-service")});
    ASSERT_TRUE(frozen.waitForReadyRead(10000));
    ASSERT_TRUE(secretServiceRunning());

    std::stop_source stop;
    std::jthread stopper;
    // Fires only once the main thread waits in the keyring's own event loop.
    QTimer::singleShot(0, [&] { stopper = std::jthread([&] { stop.request_stop(); }); });
    QElapsedTimer clock;
    clock.start();
    Session session(Settings{});
    const Settings settings = session.settings(stop.get_token());
    EXPECT_LT(clock.elapsed(), kNoWaitMs);
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_TRUE(settings.credentials().speechApiKey.isEmpty());

    frozen.kill();
    frozen.waitForFinished(10000);
}

TEST(SessionCredentialLookup, AskedOnlyForMissingKeysOncePerSettings)
{
    std::atomic<int> calls = 0;
    const auto lookup = [&calls](Credentials& keys, std::stop_token) {
        ++calls;
        for (const CredentialKey& key : credentialKeys())
            if ((keys.*key.field).isEmpty())
                keys.*key.field = QStringLiteral("ring-") + QLatin1String(key.setting.name);
    };

    Settings complete;
    complete.setCredentials(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    Session full(complete);
    full.setCredentialLookup(lookup);
    EXPECT_EQ(full.settings().credentials().speechApiKey, QStringLiteral("a"));
    EXPECT_EQ(calls, 0) << "a user of the file or the environment pays nothing";

    Settings partial;
    partial.setCredentials({QStringLiteral("from-file"), {}, {}, {}});
    Session session(partial);
    session.setCredentialLookup(lookup);
    const Settings first = session.settings();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first.credentials().speechApiKey, QStringLiteral("from-file"));
    EXPECT_EQ(first.credentials().speechSecretKey, QStringLiteral("ring-speech_secret_key"));
    EXPECT_EQ(first.credentials().cloudAccessKey, QStringLiteral("ring-cloud_access_key"));
    // The keys found make the endpoints too.
    EXPECT_TRUE(quillory::speechTokenUrl(first).endsWith(
        QStringLiteral("client_secret=ring-speech_secret_key")));
    session.settings();
    EXPECT_EQ(calls, 1) << "asked again within one session";

    // New settings (the dialog saved) are looked up afresh, once.
    session.setSettings(partial);
    session.settings();
    session.settings();
    EXPECT_EQ(calls, 2);

    // A lookup that finds nothing is not repeated either.
    Session empty{Settings{}};
    int emptyCalls = 0;
    empty.setCredentialLookup([&](Credentials&, std::stop_token) { ++emptyCalls; });
    empty.settings();
    empty.settings();
    EXPECT_EQ(emptyCalls, 1);
}

TEST(SessionCredentialLookup, ALookupCutShortIsAskedAgain)
{
    int calls = 0;
    Session session{Settings{}};
    session.setCredentialLookup([&](Credentials& keys, std::stop_token stop) {
        ++calls;
        if (!stop.stop_requested())
            keys.speechApiKey = QStringLiteral("found");
    });
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(session.settings(stop.get_token()).credentials().speechApiKey.isEmpty());
    EXPECT_EQ(session.settings().credentials().speechApiKey, QStringLiteral("found"));
    EXPECT_EQ(calls, 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--hold-secret-service") == 0) {
        QCoreApplication app(argc, argv);
        if (!QDBusConnection::sessionBus().registerService(
                QStringLiteral("org.freedesktop.secrets")))
            return 1;
        std::puts("ready");
        std::fflush(stdout);
        std::raise(SIGSTOP);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
