#include "keyring.h"

#include "error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillory {

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
// The bus daemon answers NameHasOwner at once; this only bounds a hung bus.
constexpr int kBusAnswerMs = 3000;
// Long enough for a person to answer the keyring's unlock prompt.
constexpr int kKeyringAnswerMs = 60000;

struct JobOutcome
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

using MakeJob = std::function<QKeychain::Job*()>;

// Runs the job on the main thread and returns its outcome; nullopt when it did
// not finish in time or stop was requested.
std::optional<JobOutcome> runJob(const MakeJob& make, std::stop_token stop)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return JobOutcome{QKeychain::NoBackendAvailable, QString(), QString()};

    struct Shared
    {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<JobOutcome> outcome;
    };
    auto shared = std::make_shared<Shared>();
    auto start = [shared, make] {
        QKeychain::Job* job = make();
        QObject::connect(job, &QKeychain::Job::finished, job, [shared](QKeychain::Job* job) {
            JobOutcome outcome{job->error(), job->errorString(), QString()};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
                outcome.text = read->textData();
            std::lock_guard lock(shared->mutex);
            shared->outcome = outcome;
            shared->done.notify_all();
        });
        job->start();
        return job;
    };

    if (stop.stop_requested())
        return std::nullopt;
    if (QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QKeychain::Job* job = start();
        QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kKeyringAnswerMs, &loop, &QEventLoop::quit);
        // The stop comes from another thread (the command line's signal
        // watcher): it ends the wait at once, not after the answer time.
        std::stop_callback wake(stop, [&loop] {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        if (!stop.stop_requested())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        QMetaObject::invokeMethod(
            app, [start] { start(); }, Qt::QueuedConnection);
        std::unique_lock lock(shared->mutex);
        shared->done.wait_for(lock, stop, std::chrono::milliseconds(kKeyringAnswerMs),
                              [&] { return shared->outcome.has_value(); });
    }
    std::lock_guard lock(shared->mutex);
    return shared->outcome;
}

Error keyringError(const QString& what, const std::optional<JobOutcome>& outcome)
{
    if (!outcome)
        return Error(QStringLiteral("系统钥匙环没有回应（%1）。").arg(what));
    return Error(QStringLiteral("系统钥匙环无法%1：%2").arg(what, outcome->errorString));
}

} // namespace

bool Keyring::available()
{
    // Without an address libdbus would look for the user's bus socket, then
    // try to launch a bus of its own: only the first is a session worth asking.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // NameHasOwner, not a call to the keyring: a call would have the bus start
    // an installed but idle keyring, which may then wait on a prompt.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << kSecretService;
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kBusAnswerMs);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

QString Keyring::read(const QString& name, std::stop_token stop)
{
    const auto outcome = runJob(
        [name] {
            auto* job = new QKeychain::ReadPasswordJob(kKeyringService);
            job->setKey(name);
            return job;
        },
        stop);
    if (stop.stop_requested())
        return {};
    if (outcome && outcome->error == QKeychain::EntryNotFound)
        return {};
    if (!outcome || outcome->error != QKeychain::NoError)
        throw keyringError(QStringLiteral("读取 %1").arg(name), outcome);
    return outcome->text;
}

void Keyring::write(const QString& name, const QString& value)
{
    const auto outcome = runJob(
        [name, value] {
            auto* job = new QKeychain::WritePasswordJob(kKeyringService);
            job->setKey(name);
            job->setTextData(value);
            return job;
        },
        {});
    if (!outcome || outcome->error != QKeychain::NoError)
        throw keyringError(QStringLiteral("保存 %1").arg(name), outcome);
}

void Keyring::remove(const QString& name)
{
    const auto outcome = runJob(
        [name] {
            auto* job = new QKeychain::DeletePasswordJob(kKeyringService);
            job->setKey(name);
            return job;
        },
        {});
    if (outcome && outcome->error == QKeychain::EntryNotFound)
        return;
    if (!outcome || outcome->error != QKeychain::NoError)
        throw keyringError(QStringLiteral("删除 %1").arg(name), outcome);
}

void Keyring::fillCredentials(Credentials& credentials, std::stop_token stop)
{
    bool missing = false;
    for (const CredentialKey& key : credentialKeys())
        missing = missing || (credentials.*key.field).isEmpty();
    if (!missing || !available())
        return;
    try {
        for (const CredentialKey& key : credentialKeys())
            if ((credentials.*key.field).isEmpty())
                credentials.*key.field = read(QLatin1String(key.setting.name), stop);
    } catch (const Error&) {
        // One refusal is enough: a locked keyring is not asked four times.
    }
}

} // namespace quillory
