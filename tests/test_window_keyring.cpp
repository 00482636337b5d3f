// The settings dialog against a real Secret Service: a gnome-keyring-daemon of
// the test's own, unlocked, inside a private D-Bus session and a throw-away
// home (scripts/test-keyring-session.sh). Keys saved through the dialog live
// in the keyring, leave the file, and come back through the session.

#include "keyring.h"
#include "session.h"
#include "settings/settings.h"
#include "support/loopbackserver.h"
#include "support/qtprinting.h"
#include "support/windowdoubles.h"
#include "window/mainwindow.h"
#include "window/settingsdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

using namespace quillory;
using quillory::test::CannedReply;
using quillory::test::LoopbackServer;

namespace {

// Cleared before and after each test, so credentials come only from the file and the keyring
// unless a test sets one of them itself.
const char* const kVariables[] = {"QUILLORY_SPEECH_API_KEY", "QUILLORY_SPEECH_SECRET_KEY",
                                  "QUILLORY_CLOUD_ACCESS_KEY", "QUILLORY_CLOUD_SECRET_KEY",
                                  "QUILLORY_CONFIG"};

class KeyringDialogTest : public ::testing::Test
{
protected:
    // Skipped unless QUILLORY_TEST_KEYRING is "yes". Every credential entry is then removed from
    // the keyring, so one test's keys never reach another's.
    void SetUp() override
    {
        // Never the user's own keyring: only the private one the script starts.
        if (qgetenv("QUILLORY_TEST_KEYRING") != "yes")
            GTEST_SKIP() << "needs the private keyring of scripts/test-keyring-session.sh";
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : kVariables)
            qunsetenv(name);
        for (const CredentialKey& key : credentialKeys())
            Keyring::remove(QLatin1String(key.setting.name));
        ASSERT_TRUE(Keyring::available());
    }
    void TearDown() override
    {
        for (const char* name : kVariables)
            qunsetenv(name);
    }

    // Writes the given text as quillory.ini in the test's directory and returns its path.
    QString writeIni(const QByteArray& text)
    {
        QFile file(m_dir.filePath(QStringLiteral("quillory.ini")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // Each credential's editor must be a QLineEdit. The text is set as the user would type it.
    static void setKey(SettingsDialog& dialog, const char* key, const QString& value)
    {
        auto* edit = qobject_cast<QLineEdit*>(dialog.editor(QLatin1String(key)));
        ASSERT_TRUE(edit) << key;
        edit->setText(value);
    }

    QTemporaryDir m_dir;
};

TEST_F(KeyringDialogTest, SavedKeysLiveInTheKeyringAndLeaveTheFile)
{
    // The file starts with two keys and also holds a setting and a group of its own that must
    // survive saving.
    const QString path = writeIni("[credentials]\nspeech_api_key = file-api\n"
                                  "cloud_access_key = file-access\n"
                                  "[speech]\nparallel = 3\n[mine]\nnote = kept\n");
    {
        SettingsDialog dialog(path, loadRecognitions());
        ASSERT_TRUE(dialog.keyringAvailable());
        EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("keyringNote"))
                        ->text()
                        .contains(QStringLiteral("系统钥匙环")));
        // Before saving, the dialog shows the key the file holds.
        EXPECT_EQ(dialog.text(QStringLiteral("credentials/speech_api_key")),
                  QStringLiteral("file-api"));
        setKey(dialog, "credentials/speech_secret_key", QStringLiteral("ring-secret"));
        setKey(dialog, "credentials/cloud_secret_key", QStringLiteral("ring-cloud-secret"));
        ASSERT_TRUE(dialog.save());
        EXPECT_EQ(dialog.savedSettings().credentials().speechSecretKey,
                  QStringLiteral("ring-secret"));
    }

    // The file: no keys, nothing else lost.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // None of the four values, whether from the file or typed, may remain anywhere in the saved
    // bytes.
    for (const char* secret : {"file-api", "file-access", "ring-secret", "ring-cloud-secret"})
        EXPECT_FALSE(bytes.contains(secret)) << secret << " left in the file:\n"
                                             << bytes.constData();
    const QSettings ini(path, QSettings::IniFormat);
    EXPECT_FALSE(ini.contains(QStringLiteral("credentials/speech_api_key")));
    EXPECT_EQ(ini.value(QStringLiteral("speech/parallel")).toString(), QStringLiteral("3"));
    EXPECT_EQ(ini.value(QStringLiteral("mine/note")).toString(), QStringLiteral("kept"));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The keyring holds all four, one entry per INI key name.
    EXPECT_EQ(Keyring::read(QStringLiteral("speech_api_key")), QStringLiteral("file-api"));
    EXPECT_EQ(Keyring::read(QStringLiteral("cloud_access_key")), QStringLiteral("file-access"));
    EXPECT_EQ(Keyring::read(QStringLiteral("speech_secret_key")), QStringLiteral("ring-secret"));

    // Read back as a recognition gets them: the file lacks them, the session asks.
    const Settings loaded = Settings::load(path);
    // Settings::load reads the file alone, which no longer holds the key. Session fills in each
    // missing key from the keyring.
    EXPECT_TRUE(loaded.credentials().speechApiKey.isEmpty());
    Session session(loaded);
    const Credentials keys = session.settings().credentials();
    EXPECT_EQ(keys.speechApiKey, QStringLiteral("file-api"));
    EXPECT_EQ(keys.speechSecretKey, QStringLiteral("ring-secret"));
    EXPECT_EQ(keys.cloudAccessKey, QStringLiteral("file-access"));
    EXPECT_EQ(keys.cloudSecretKey, QStringLiteral("ring-cloud-secret"));

    // A dialog opened later shows them from the keyring; a cleared key goes.
    SettingsDialog again(path, loadRecognitions());
    EXPECT_EQ(again.text(QStringLiteral("credentials/speech_secret_key")),
              QStringLiteral("ring-secret"));
    // Saving an emptied key removes its keyring entry.
    setKey(again, "credentials/cloud_secret_key", QString());
    ASSERT_TRUE(again.save());
    EXPECT_TRUE(Keyring::read(QStringLiteral("cloud_secret_key")).isEmpty());
}

TEST_F(KeyringDialogTest, EnvironmentThenFileThenKeyring)
{
    // Every key is in the keyring. The environment and the file each override one of them.
    Keyring::write(QStringLiteral("speech_api_key"), QStringLiteral("ring-api"));
    Keyring::write(QStringLiteral("speech_secret_key"), QStringLiteral("ring-secret"));
    Keyring::write(QStringLiteral("cloud_access_key"), QStringLiteral("ring-access"));
    Keyring::write(QStringLiteral("cloud_secret_key"), QStringLiteral("ring-cloud"));
    qputenv("QUILLORY_CLOUD_ACCESS_KEY", "env-access");
    const QString path = writeIni("[credentials]\nspeech_api_key = file-api\n");

    Session session(Settings::load(path));
    const Credentials keys = session.settings().credentials();
    // The file's value beats the keyring's, the environment's beats the keyring's, and the keyring
    // fills in the two keys nothing else sets.
    EXPECT_EQ(keys.speechApiKey, QStringLiteral("file-api"));
    EXPECT_EQ(keys.cloudAccessKey, QStringLiteral("env-access"));
    EXPECT_EQ(keys.speechSecretKey, QStringLiteral("ring-secret"));
    EXPECT_EQ(keys.cloudSecretKey, QStringLiteral("ring-cloud"));
    // The cloud keys found in the keyring choose the cloud engine.
    EXPECT_EQ(session.settings().pictureEngine(), PictureEngineChoice::Cloud);
}

// The window's recognition runs on a worker thread; the keyring's jobs run on
// the main thread for it.
TEST_F(KeyringDialogTest, ARecognitionFindsTheKeysInTheKeyring)
{
    // Only the speech keys are in the keyring. Both speech endpoints point at the loopback server.
    Keyring::write(QStringLiteral("speech_api_key"), QStringLiteral("ring-api"));
    Keyring::write(QStringLiteral("speech_secret_key"), QStringLiteral("ring-secret"));
    LoopbackServer server;
    server.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    server.enqueue(CannedReply::http(200, R"({"result":["钥匙环"]})"));
    const QByteArray base = server.baseUrl().toUtf8();
    quillory::test::ScriptedWindow form(Settings::load(
        writeIni("[endpoints]\nspeech_token = " + base + "\nspeech = " + base + "\n")));
    QFile recording(m_dir.filePath(QStringLiteral("a.pcm")));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    recording.write("\x01\x02");
    recording.close();
    // The scripted window picks the recording without a dialog. missingKeyAnswer is set to false,
    // and missingKeys must stay empty if both keys were found.
    form.dialogs->recordingAnswer = recording.fileName();
    form.boxes->missingKeyAnswer = false;

    QSignalSpy finished(form.window.get(), &MainWindow::recognitionFinished);
    form.ui.btn1->click();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_TRUE(form.boxes->errorReports.isEmpty())
        << form.boxes->errorReports.join(u'|').toStdString();
    EXPECT_TRUE(form.boxes->missingKeys.isEmpty())
        << form.boxes->missingKeys.join(u'|').toStdString();
    ASSERT_FALSE(server.requests().empty());
    // The token request carries both keys read from the keyring.
    EXPECT_TRUE(
        server.requests()[0].target.contains("client_id=ring-api&client_secret=ring-secret"));
    EXPECT_EQ(form.ui.mmo1->toPlainText(), QStringLiteral("钥匙环"));
}

// Last: it locks the keyring for the rest of the run, which shares one session.
TEST_F(KeyringDialogTest, AKeyringThatRefusesLeavesTheKeysInTheFile)
{
    // Lock the default collection: storing then fails (no display to prompt on).
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Secret Service's Lock takes a list of object paths. The default collection's alias is
    // locked, and the call blocks for up to 10 seconds for the reply.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    const QDBusMessage locked = QDBusConnection::sessionBus().call(lock, QDBus::Block, 10000);
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

    const QString path = writeIni("[speech]\nparallel = 3\n");
    SettingsDialog dialog(path, loadRecognitions());
    ASSERT_TRUE(dialog.keyringAvailable());
    setKey(dialog, "credentials/speech_api_key", QStringLiteral("kept-api"));
    QString warning;
    // The save shows a modal box that would otherwise wait forever. Every 10 ms the timer accepts
    // whatever message box is modal and keeps its text.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->text();
            box->accept();
        }
    });
    answer.start();
    ASSERT_TRUE(dialog.save());
    // The warning names the file the keys stayed in.
    EXPECT_TRUE(warning.contains(path)) << warning.toStdString();

    const Settings loaded = Settings::load(path);
    // The key stays in the file, and the rest of the file is kept.
    EXPECT_EQ(loaded.credentials().speechApiKey, QStringLiteral("kept-api"));
    EXPECT_EQ(loaded.speech().parallel, 3);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display, Qt's offscreen platform is used unless one is already set. The
    // environment is set before QApplication is built, because the platform is chosen then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
