// The settings dialog without a keyring (no session bus at all): the INI round
// trip, values refused with the loader's words, the file's permissions, the
// speech key check against a loopback token service, and the window's ways
// into the dialog, the missing-key box among them.

#include "error.h"
#include "settings/settings.h"
#include "support/loopbackserver.h"
#include "support/modalsequence.h"
#include "support/qtprinting.h"
#include "support/scopedvariable.h"
#include "support/windowdoubles.h"
#include "window/languagelist.h"
#include "window/mainwindow.h"
#include "window/settingsdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QUrl>

#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace quillory;
using quillory::test::CannedReply;
using quillory::test::LoopbackServer;
using quillory::test::ModalSequence;

namespace {

// Upper bound in milliseconds for every wait on a signal or condition in this file.
constexpr int kWaitMs = 15000;
// Cleared before and after each test so values set in the environment running the tests are not
// seen by the settings being loaded or saved.
const char* const kVariables[] = {"QUILLORY_SPEECH_API_KEY", "QUILLORY_SPEECH_SECRET_KEY",
                                  "QUILLORY_CLOUD_ACCESS_KEY", "QUILLORY_CLOUD_SECRET_KEY",
                                  "QUILLORY_CONFIG"};

// Returns only the permission bits of the file's mode, or 0 when stat fails; a regular file with
// mode 0100600 gives 0600.
unsigned modeOf(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Returns an empty array when the file cannot be opened, so a missing file is told apart from any
// non-empty contents.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an editor of the dialog the way a user would end up: a line's text, a
// choice's entry, a check box's mark.
void setText(SettingsDialog& dialog, const QString& key, const QString& text)
{
    // editor may return null for an unknown key, which falls through to the FAIL branch below.
    QWidget* editor = dialog.editor(key);
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Matches the item data, not the shown text, so text must be the stored value such as
        // "local".
        const int index = combo->findData(text);
        // A fatal check inside a helper only returns from this helper; the calling test goes on.
        ASSERT_GE(index, 0) << key.toStdString() << " offers no " << text.toStdString();
        combo->setCurrentIndex(index);
    } else if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        // Always clicks once, then again if the mark is wrong, so at least one click reaches the
        // dialog even when the mark already matched; a box checked before ends checked for "true"
        // after two clicks.
        box->click();
        if (box->isChecked() != (text == QLatin1String("true")))
            box->click();
    } else {
        FAIL() << "no editor for " << key.toStdString();
    }
}

// Takes the first QDialogButtonBox among the dialog's children.
QPushButton* saveButton(SettingsDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
}

// Gives each test an empty temporary folder and an environment without the keys of kVariables.
class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : kVariables)
            qunsetenv(name);
        // Points the XDG config folder inside the temporary folder, so a settings file found
        // through it is never the user's own.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
    }
    void TearDown() override
    {
        for (const char* name : kVariables)
            qunsetenv(name);
    }

    // Writes text to name in the temporary folder and returns its path; the mode 0604 leaves it
    // readable by others, so a test can see a save narrow it to 0600.
    QString writeIni(const QByteArray& text, const QString& name = QStringLiteral("quillory.ini"))
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        EXPECT_TRUE(QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ReadOther));
        return file.fileName();
    }

    QTemporaryDir m_dir;
};

// ---------------------------------------------------------------------------
// The file

TEST_F(SettingsFileTest, RoundTripChangesEverySettingAndKeepsWhatItDoesNotKnow)
{
    // Holds a key and a whole section that are not settings, custom and [extra], which the save
    // must keep.
    const QString path =
        writeIni("[endpoints]\nspeech_token = http://127.0.0.1:1\ncustom = keep-me\n"
                 "[speech]\nparallel = 3\n"
                 "[extra]\ncolour = green\n");
    const struct
    {
        const char* key;
        const char* text;
    } changes[] = {
        {"picture/engine", "local"},
        {"picture/layout", "lines"},
        {"picture/codes", "false"},
        {"local/languages", "eng"},
        {"local/data_dir", "/opt/数据, 文件;#1 \"q\""},
        {"speech/language", "english"},
        {"speech/pcm_rate", "16000"},
        {"speech/max_piece_seconds", "30"},
        {"speech/parallel", "4"},
        {"endpoints/speech_token", "http://127.0.0.1:8001"},
        {"endpoints/speech", "https://speech.example:8443"},
        {"endpoints/signing", "http://[::1]:9000"},
        {"endpoints/ocr", "https://ocr.example"},
        {"network/ca_file", "/etc/ssl/extra.pem"},
        {"network/connect_timeout", "7"},
        {"network/idle_timeout", "30"},
        {"credentials/speech_api_key", "api key+&="},
        {"credentials/speech_secret_key", "speech-secret"},
        {"credentials/cloud_access_key", "cloud-access"},
        {"credentials/cloud_secret_key", "cloud-secret"},
    };

    // The dialog reads the file itself; it opens on any path, even one whose values fail to load.
    SettingsDialog dialog(path, loadRecognitions());
    EXPECT_EQ(dialog.path(), path);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置"));
    // False because main points the session bus at a path that does not exist.
    EXPECT_FALSE(dialog.keyringAvailable());
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("keyringNote"))
                    ->text()
                    .contains(QStringLiteral("设置文件")));
    // What the file says, and the defaults for what it does not.
    EXPECT_EQ(dialog.text(QStringLiteral("speech/parallel")), QStringLiteral("3"));
    EXPECT_EQ(dialog.text(QStringLiteral("endpoints/speech_token")),
              QStringLiteral("http://127.0.0.1:1"));
    // 60 and auto are defaults: the file holds no idle_timeout and no [picture] section.
    EXPECT_EQ(dialog.text(QStringLiteral("network/idle_timeout")), QStringLiteral("60"));
    EXPECT_EQ(dialog.text(QStringLiteral("picture/engine")), QStringLiteral("auto"));
    const auto* codes = qobject_cast<QCheckBox*>(dialog.editor(QStringLiteral("picture/codes")));
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->text(), QStringLiteral("识别二维码和条形码"));
    EXPECT_TRUE(codes->isChecked());

    for (const auto& c : changes)
        setText(dialog, QLatin1String(c.key), QString::fromUtf8(c.text));
    // The button is only enabled while no editor shows a problem.
    ASSERT_TRUE(saveButton(dialog)->isEnabled());
    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // A fresh load from disk, so each value is checked as written, not as held in the dialog.
    const Settings loaded = Settings::load(path);
    const QMap<QString, QString> texts = loaded.texts();
    for (const auto& c : changes)
        EXPECT_EQ(texts.value(QLatin1String(c.key)), QString::fromUtf8(c.text)) << c.key;
    EXPECT_EQ(loaded.picture().engine, PictureEngineChoice::Local);
    EXPECT_EQ(loaded.picture().layout, PictureLayout::Lines);
    EXPECT_FALSE(loaded.picture().codes);
    EXPECT_EQ(loaded.speech().language, SpeechLanguage::English);
    EXPECT_EQ(loaded.speech().pcmRate, 16000);
    EXPECT_EQ(loaded.network().idleTimeout, 30);
    EXPECT_EQ(loaded.credentials().speechApiKey, QStringLiteral("api key+&="));
    // What the window takes over is what a fresh load sees.
    EXPECT_EQ(dialog.savedSettings().texts(), texts);

    // Read back with QSettings directly, since Settings keeps only the keys it knows.
    const QSettings ini(path, QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("endpoints/custom")).toString(), QStringLiteral("keep-me"));
    EXPECT_EQ(ini.value(QStringLiteral("extra/colour")).toString(), QStringLiteral("green"));
    // The keys are in it: the file is now the owner's alone.
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(SettingsFileTest, NewFileIsOwnerOnlyAndHoldsOnlyWhatDiffersFromTheDefaults)
{
    ::umask(022);
    // An empty path makes the dialog use Settings::defaultPath, which does not exist yet in the
    // fresh config folder.
    SettingsDialog dialog({}, loadRecognitions());
    const QString path = Settings::defaultPath();
    EXPECT_EQ(dialog.path(), path);
    ASSERT_FALSE(QFile::exists(path));
    setText(dialog, QStringLiteral("credentials/speech_api_key"), QStringLiteral("k"));
    setText(dialog, QStringLiteral("speech/parallel"), QStringLiteral("5"));
    ASSERT_TRUE(dialog.save());

    EXPECT_EQ(modeOf(path), 0600u);
    const QSettings ini(path, QSettings::IniFormat);
    // Only the two changed keys are written; values equal to the defaults stay out of the file.
    EXPECT_EQ(ini.allKeys(), (QStringList{QStringLiteral("credentials/speech_api_key"),
                                          QStringLiteral("speech/parallel")}));
    EXPECT_EQ(Settings::load().credentials().speechApiKey, QStringLiteral("k"));
}

TEST_F(SettingsFileTest, BadValuesAreShownBesideTheFieldAndRefused)
{
    // The bytes before any attempt, so each refused save can be shown to leave the file as it was.
    const QString path = writeIni("[speech]\nparallel = 2\n");
    const QByteArray before = contents(path);
    const struct
    {
        const char* key;
        QString bad;
        // Each bad value is paired with a good one on the other side of a limit, for instance
        // parallel 9 refused and 8 accepted, or cue_chars 7 refused and empty accepted.
        const char* good;
    } cases[] = {
        {"network/connect_timeout", QStringLiteral("0"), "15"},
        {"network/idle_timeout", QStringLiteral("ten"), "60"},
        {"speech/parallel", QStringLiteral("9"), "8"},
        {"speech/max_piece_seconds", QStringLiteral("61"), "0"},
        {"speech/cue_chars", QStringLiteral("7"), ""},
        {"endpoints/ocr", QStringLiteral("ftp://ocr.example"), "https://ocr.example"},
        {"endpoints/speech_token", QStringLiteral("https://host/path"), "https://host"},
        {"local/languages", QStringLiteral("chi sim"), "chi_sim"},
        {"credentials/cloud_secret_key", QStringLiteral("a\tb"), "ab"},
    };
    SettingsDialog dialog(path, loadRecognitions());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QLatin1String(c.key);
        setText(dialog, key, c.bad);
        // The text the dialog shows must be exactly what the loader's check gives for the same
        // value.
        const QString expected = checkSetting(key, c.bad);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(dialog.problem(key), expected);
        // The label's name is the key with '/' turned into '_', so network/connect_timeout gives
        // problem_network_connect_timeout.
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("problem_") +
                                                QString(key).replace(u'/', u'_'));
        ASSERT_TRUE(label);
        EXPECT_FALSE(label->isHidden());
        EXPECT_FALSE(saveButton(dialog)->isEnabled());
        EXPECT_FALSE(dialog.save());
        EXPECT_EQ(contents(path), before);

        // Set back to a good value so the next case starts with one problem only; otherwise the
        // save button would stay disabled because of an earlier key.
        setText(dialog, key, QString::fromUtf8(c.good));
        EXPECT_TRUE(dialog.problem(key).isEmpty());
        EXPECT_TRUE(label->isHidden());
        EXPECT_TRUE(saveButton(dialog)->isEnabled());
    }
}

TEST_F(SettingsFileTest, ABadValueInTheFileIsShownUntilCorrected)
{
    // Three bad values at once: an unknown language, a zero timeout and "yes" where a boolean is
    // expected.
    const QString path = writeIni("[speech]\nlanguage = klingon\n[network]\nidle_timeout = 0\n"
                                  "[picture]\ncodes = yes\n");
    // The loader refuses the file, yet the dialog below still opens on it.
    EXPECT_THROW(Settings::load(path), SettingsError);

    SettingsDialog dialog(path, loadRecognitions());
    EXPECT_EQ(dialog.problem(QStringLiteral("speech/language")),
              checkSetting(QStringLiteral("speech/language"), QStringLiteral("klingon")));
    // Only required to be non-empty, unlike the two others, which must match checkSetting word for
    // word.
    EXPECT_FALSE(dialog.problem(QStringLiteral("network/idle_timeout")).isEmpty());
    EXPECT_EQ(dialog.problem(QStringLiteral("picture/codes")),
              checkSetting(QStringLiteral("picture/codes"), QStringLiteral("yes")));
    EXPECT_FALSE(saveButton(dialog)->isEnabled());

    setText(dialog, QStringLiteral("speech/language"), QStringLiteral("cantonese"));
    setText(dialog, QStringLiteral("network/idle_timeout"), QStringLiteral("45"));
    setText(dialog, QStringLiteral("picture/codes"), QStringLiteral("false"));
    // Saving succeeds once all three values are corrected, and the reload below no longer throws.
    ASSERT_TRUE(dialog.save());
    const Settings loaded = Settings::load(path);
    EXPECT_EQ(loaded.speech().language, SpeechLanguage::Cantonese);
    EXPECT_EQ(loaded.network().idleTimeout, 45);
    EXPECT_FALSE(loaded.picture().codes);
}

TEST_F(SettingsFileTest, KeysAreMaskedUntilShown)
{
    SettingsDialog dialog(writeIni("[credentials]\ncloud_secret_key = s\n"), loadRecognitions());
    QList<QLineEdit*> keys;
    // One editor per credential key, in the order credentialKeys gives; keys[3] below needs at
    // least four.
    for (const CredentialKey& key : credentialKeys())
        keys << qobject_cast<QLineEdit*>(dialog.editor(key.setting.key()));
    auto* show = dialog.findChild<QCheckBox*>(QStringLiteral("showKeys"));
    ASSERT_TRUE(show);
    for (QLineEdit* key : keys)
        EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // Setting the box once changes the echo mode of every key editor.
    show->setChecked(true);
    for (QLineEdit* key : keys)
        EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    show->setChecked(false);
    EXPECT_EQ(keys[3]->echoMode(), QLineEdit::Password);
}

// ---------------------------------------------------------------------------
// The languages to tick

// A Tesseract data folder holding (empty) files for the codes given, and
// what is no language: page layout data, a name the setting cannot hold.
QString tessdata(const QTemporaryDir& dir, const QString& name, const QStringList& codes)
{
    // Creates the folder together with a script subfolder, which must not show up as a language.
    QDir folder(dir.filePath(name));
    EXPECT_TRUE(folder.mkpath(QStringLiteral("script")));
    // osd and "my lang" are added to every folder and must never be listed: one is page layout
    // data, the other a name with a space.
    for (const QString& file :
         codes + QStringList{QStringLiteral("osd"), QStringLiteral("my lang")})
        EXPECT_TRUE(QFile(folder.filePath(file + QStringLiteral(".traineddata")))
                        .open(QIODevice::WriteOnly));
    // A file without the .traineddata suffix, also never listed.
    EXPECT_TRUE(QFile(folder.filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly));
    return folder.path();
}

LanguageList* languageList(const SettingsDialog& dialog)
{
    return dialog.findChild<LanguageList*>(QStringLiteral("local_languages_list"));
}

TEST_F(SettingsFileTest, InstalledLanguagesAreTickedAsStoredAndTickingWritesTheLine)
{
    const QString folder = tessdata(m_dir, QStringLiteral("tessdata"),
                                    {QStringLiteral("eng"), QStringLiteral("deu"),
                                     QStringLiteral("chi_sim"), QStringLiteral("jpn_vert")});
    // fra is stored but has no data in the folder; chi_sim is stored and installed.
    const QString path =
        writeIni("[local]\ndata_dir = " + folder.toUtf8() + "\nlanguages = fra+chi_sim\n");
    SettingsDialog dialog(path, loadRecognitions());
    LanguageList* list = languageList(dialog);
    ASSERT_NE(list, nullptr);
    // The installed ones, and the stored one without data, marked.
    EXPECT_EQ(list->codes(),
              QStringList({QStringLiteral("chi_sim"), QStringLiteral("deu"), QStringLiteral("eng"),
                           QStringLiteral("jpn_vert"), QStringLiteral("fra")}));
    EXPECT_EQ(list->checkedCodes(),
              QStringList({QStringLiteral("chi_sim"), QStringLiteral("fra")}));
    const struct
    {
        const char* code;
        const char* name;
        const char* shownCode;
    } rows[] = {
        {"chi_sim", "简体中文", "chi_sim"},
        {"deu", "德语", "deu"},
        {"eng", "英语", "eng"},
        {"jpn_vert", "日语（竖排）", "jpn_vert"},
        {"fra", "法语", "fra（没有语言数据）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        QTreeWidgetItem* item = list->item(QLatin1String(row.code));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(0), QString::fromUtf8(row.name));
        EXPECT_EQ(item->text(1), QString::fromUtf8(row.shownCode));
    }

    // A tick adds at the end: the order stored is the order Tesseract tries.
    list->item(QStringLiteral("eng"))->setCheckState(0, Qt::Checked);
    EXPECT_EQ(dialog.text(QStringLiteral("local/languages")), QStringLiteral("fra+chi_sim+eng"));
    // Unticked, a language without data stays listed, to be ticked again.
    list->item(QStringLiteral("fra"))->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(dialog.text(QStringLiteral("local/languages")), QStringLiteral("chi_sim+eng"));
    EXPECT_NE(list->item(QStringLiteral("fra")), nullptr);
    EXPECT_EQ(list->checkedCodes(),
              QStringList({QStringLiteral("chi_sim"), QStringLiteral("eng")}));

    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(Settings::load(path).texts().value(QStringLiteral("local/languages")),
              QStringLiteral("chi_sim+eng"));
}

TEST_F(SettingsFileTest, TheTicksFollowTheLineAndTheListTheDataFolder)
{
    const QString engines = tessdata(m_dir, QStringLiteral("engines"),
                                     {QStringLiteral("chi_sim"), QStringLiteral("eng")});
    const QString chosen =
        tessdata(m_dir, QStringLiteral("chosen"), {QStringLiteral("jpn"), QStringLiteral("deu")});
    // Without [local] data_dir, the folder Tesseract itself reads.
    const quillory::test::ScopedVariable prefix("TESSDATA_PREFIX", engines.toUtf8());
    // An empty file, so languages holds its default.
    SettingsDialog dialog(writeIni(""), loadRecognitions());
    LanguageList* list = languageList(dialog);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->codes(), QStringList({QStringLiteral("chi_sim"), QStringLiteral("eng")}));
    EXPECT_EQ(list->checkedCodes(), list->codes()); // the default, chi_sim+eng

    // deu is not installed in engines, so it is appended to the list as a stored code without
    // data.
    setText(dialog, QStringLiteral("local/languages"), QStringLiteral("eng+deu"));
    EXPECT_EQ(list->codes(), QStringList({QStringLiteral("chi_sim"), QStringLiteral("eng"),
                                          QStringLiteral("deu")}));
    EXPECT_EQ(list->checkedCodes(), QStringList({QStringLiteral("eng"), QStringLiteral("deu")}));

    // For chosen, jpn and deu are installed (sorted deu, jpn) and eng is added as stored; for a
    // folder that does not exist only the stored eng and deu remain, in line order; an empty
    // data_dir goes back to the TESSDATA_PREFIX folder.
    const struct
    {
        QString dataDir;
        QStringList codes;
    } folders[] = {
        {chosen, {QStringLiteral("deu"), QStringLiteral("jpn"), QStringLiteral("eng")}},
        {m_dir.filePath(QStringLiteral("none")), {QStringLiteral("eng"), QStringLiteral("deu")}},
        {QString(), {QStringLiteral("chi_sim"), QStringLiteral("eng"), QStringLiteral("deu")}},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.dataDir.toStdString());
        setText(dialog, QStringLiteral("local/data_dir"), c.dataDir);
        // The folder is read once it is entered (Return, or leaving the field).
        auto* dataDir = qobject_cast<QLineEdit*>(dialog.editor(QStringLiteral("local/data_dir")));
        ASSERT_NE(dataDir, nullptr);
        // Sent by hand, since setText only changes the text and the list is only reread when
        // editing finishes.
        Q_EMIT dataDir->editingFinished();
        EXPECT_EQ(list->codes(), c.codes);
        // Only codes in the line are ticked, so the installed jpn and chi_sim stay unticked.
        QStringList ticked = c.codes;
        ticked.removeAll(QStringLiteral("jpn"));
        ticked.removeAll(QStringLiteral("chi_sim"));
        EXPECT_EQ(list->checkedCodes(), ticked);
        // Changing the folder never changes the stored line.
        EXPECT_EQ(dialog.text(QStringLiteral("local/languages")), QStringLiteral("eng+deu"));
    }
}

// ---------------------------------------------------------------------------
// The speech key check

class SpeechKeyCheckTest : public SettingsFileTest
{
protected:
    // A dialog whose token endpoint is base, with the given keys.
    std::unique_ptr<SettingsDialog> dialogFor(const QString& base)
    {
        // Short timeouts, 5 s to connect and 20 s idle, bound how long a check can run.
        auto dialog = std::make_unique<SettingsDialog>(
            writeIni("[endpoints]\nspeech_token = " + base.toUtf8() +
                     "\n[network]\nconnect_timeout = 5\nidle_timeout = 20\n"),
            loadRecognitions());
        // A key with '+' and '&', which the request must percent-encode.
        setText(*dialog, QStringLiteral("credentials/speech_api_key"), QStringLiteral("api+key&"));
        setText(*dialog, QStringLiteral("credentials/speech_secret_key"), QStringLiteral("secret"));
        return dialog;
    }

    // Clicks 检查 and waits for the answer; the dialog is not held up meanwhile.
    QString check(SettingsDialog& dialog)
    {
        // Spied before the click, because the check may finish within the click itself.
        QSignalSpy finished(&dialog, &SettingsDialog::speechKeyCheckFinished);
        auto* button = dialog.findChild<QPushButton*>(QStringLiteral("checkSpeechKeys"));
        auto* result = dialog.findChild<QLabel*>(QStringLiteral("speechKeyCheckResult"));
        EXPECT_TRUE(button && result);
        button->click();
        // Only when the answer is still pending does the button have to be disabled, and then the
        // spy waits for it.
        if (finished.isEmpty()) {
            EXPECT_FALSE(button->isEnabled());
            EXPECT_TRUE(finished.wait(kWaitMs));
        }
        EXPECT_TRUE(button->isEnabled());
        const QString text = result->text();
        // The secret key's value, "secret", must never be echoed in the result text.
        EXPECT_FALSE(text.contains(QStringLiteral("secret"))) << "a key in the answer";
        return text;
    }
};

TEST_F(SpeechKeyCheckTest, AcceptedKeysAreSaidSoAndTheWireCarriesThemEncoded)
{
    LoopbackServer server;
    CannedReply reply = CannedReply::http(200, R"({"access_token":"t","expires_in":2592000})");
    // The delay makes sure the waiting path in check is taken.
    reply.delayMs = 300; // the answer comes after the click has returned
    server.enqueue(reply);
    auto dialog = dialogFor(server.baseUrl());
    EXPECT_EQ(check(*dialog), QStringLiteral("服务接受了这组密钥。"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // api+key& is sent as api%2Bkey%26, so the '+' is not read as a space nor the '&' as a new
    // parameter.
    EXPECT_EQ(requests[0].target, "/oauth/2.0/token?grant_type=client_credentials"
                                  "&client_id=api%2Bkey%26&client_secret=secret");
}

TEST_F(SpeechKeyCheckTest, RefusedKeysAreExplainedInTheServicesOwnWords)
{
    const struct
    {
        const char* name;
        CannedReply reply;
    } cases[] = {
        {"401 with a reason",
         CannedReply::http(
             401, R"({"error":"invalid_client","error_description":"unknown client id"})")},
        {"200 with a reason",
         CannedReply::http(
             200, R"({"error":"invalid_client","error_description":"unknown client id"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(c.reply);
        auto dialog = dialogFor(server.baseUrl());
        const QString text = check(*dialog);
        EXPECT_TRUE(text.startsWith(QStringLiteral("服务未接受这组密钥"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("invalid_client"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("unknown client id"))) << text.toStdString();
    }
}

TEST_F(SpeechKeyCheckTest, AnUnreachableServiceIsNotMistakenForARefusal)
{
    QString base;
    {
        LoopbackServer gone; // its port is free again once it stops
        // The base URL is kept after the server is gone, so the check meets a port with no
        // listener.
        base = gone.baseUrl();
    }
    auto dialog = dialogFor(base);
    const QString text = check(*dialog);
    EXPECT_TRUE(text.startsWith(QStringLiteral("无法连接令牌服务"))) << text.toStdString();

    // A 500 without the service's words is no verdict on the keys either.
    LoopbackServer failing;
    // A plain-text 500 with no error field in JSON.
    failing.enqueue(CannedReply::http(500, "oops", "text/plain"));
    auto other = dialogFor(failing.baseUrl());
    const QString failed = check(*other);
    // The status code appears in the answer, which must not read as a refusal.
    EXPECT_TRUE(failed.contains(QStringLiteral("500"))) << failed.toStdString();
    EXPECT_FALSE(failed.startsWith(QStringLiteral("服务未接受")));
}

TEST_F(SpeechKeyCheckTest, ClosingTheDialogEndsACheckAtOnce)
{
    LoopbackServer server;
    // A reply that never comes, so the check would otherwise run until a timeout.
    server.enqueue(CannedReply::stalled());
    auto dialog = dialogFor(server.baseUrl());
    dialog->findChild<QPushButton*>(QStringLiteral("checkSpeechKeys"))->click();
    // Waits until the request has arrived, so the check is surely in flight when the dialog is
    // destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, kWaitMs));
    QElapsedTimer clock;
    clock.start();
    // Destroys the dialog while the check is still waiting on the server.
    dialog.reset();
    // The idle time-out is 20 s: a close that waited for it would show here.
    EXPECT_LT(clock.elapsed(), 10000);
}

// ---------------------------------------------------------------------------
// The window's ways in

class WindowSettingsTest : public SettingsFileTest
{
protected:
    // Loads the settings from ini and takes the window and its doubles out of the ScriptedWindow;
    // the recording answer is a 4-byte file and the picture answer a path that does not exist.
    void makeForm(const QByteArray& ini)
    {
        m_path = writeIni(ini);
        quillory::test::ScriptedWindow scripted(Settings::load(m_path));
        form = std::move(scripted.window);
        dialogs = scripted.dialogs;
        boxes = scripted.boxes;
        ui = scripted.ui;
        dialogs->recordingAnswer = writeIni("\x01\x02\x03\x04", QStringLiteral("speech.pcm"));
        dialogs->pictureAnswer = m_dir.filePath(QStringLiteral("absent.png"));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Spied before the click; count() == 1 covers a recognition that finished within the click.
    void runToEnd(QToolButton* button)
    {
        QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
        button->click();
        EXPECT_TRUE(finished.count() == 1 || finished.wait(kWaitMs));
    }

    QString m_path;
    std::unique_ptr<MainWindow> form;
    quillory::test::ScriptedDialogs* dialogs = nullptr;
    quillory::test::RecordedBoxes* boxes = nullptr;
    quillory::test::WindowWidgets ui;
};

TEST_F(WindowSettingsTest, SettingsButtonSitsBelowTheThreeButtonsAndCtrlCommaOpensTheDialog)
{
    makeForm("");
    EXPECT_EQ(ui.btnSettings->parentWidget(), ui.pnl1);
    EXPECT_EQ(ui.btnSettings->text(), QStringLiteral("设置"));
    // The three buttons are 75 by 57 and start 63 px apart (25, 88, 151), so each leaves a 6 px
    // gap.
    EXPECT_EQ(ui.btn1->geometry(), QRect(38, 25, 75, 57));
    EXPECT_EQ(ui.btn2->geometry(), QRect(38, 88, 75, 57));
    EXPECT_EQ(ui.btn3->geometry(), QRect(38, 151, 75, 57));
    const QRect settings = ui.btnSettings->geometry();
    // 151 + 57 = 208, the bottom of the third button; the settings button must start at or below
    // it and stay within the panel.
    EXPECT_GE(settings.top(), 151 + 57);
    EXPECT_TRUE(QRect(QPoint(0, 0), ui.pnl1->size()).contains(settings));

    const QList<std::function<void()>> ways = {
        [&] { ui.btnSettings->click(); },
        [&] { QTest::keyClick(form.get(), Qt::Key_Comma, Qt::ControlModifier); },
    };
    for (const auto& open : ways) {
        QString seen;
        // The handler records the path of a settings dialog when one shows.
        ModalSequence answer({[&](QWidget* modal) {
            if (auto* dialog = qobject_cast<SettingsDialog*>(modal))
                seen = dialog->path();
        }});
        // Made active again before each way in, since the keyboard shortcut only reaches the
        // active window.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.seen() > 0; }, kWaitMs));
        EXPECT_EQ(seen, m_path);
    }
}

TEST_F(WindowSettingsTest, NoDialogWhileARecognitionRuns)
{
    LoopbackServer server;
    // The 800 ms token delay keeps the recognition running while the test tries to open the
    // settings.
    CannedReply slow = CannedReply::http(200, R"({"access_token":"t"})");
    slow.delayMs = 800;
    server.enqueue(slow);
    server.enqueue(CannedReply::http(200, R"({"result":["好"]})"));
    makeForm("[endpoints]\nspeech_token = " + server.baseUrl().toUtf8() +
             "\nspeech = " + server.baseUrl().toUtf8() +
             "\n[credentials]\nspeech_api_key = a\nspeech_secret_key = b\n");
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    ui.btn1->click();
    // Busy straight after the click, before the token reply has come.
    ASSERT_TRUE(form->isBusy());
    EXPECT_FALSE(ui.btnSettings->isEnabled());
    ModalSequence answer({});
    // Both the direct call and the shortcut must open nothing while the window is busy.
    form->openSettings();
    QTest::keyClick(form.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(form->findChildren<SettingsDialog*>().isEmpty());
    ASSERT_TRUE(finished.wait(kWaitMs));
    // No modal widget came up at all during the recognition.
    EXPECT_EQ(answer.seen(), 0);
    EXPECT_TRUE(ui.btnSettings->isEnabled());
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("好"));
}

TEST_F(WindowSettingsTest, MissingKeyBoxLeadsToTheKeysAndTheNextRunUsesThem)
{
    LoopbackServer server;
    // The file holds no speech keys and nothing is queued on the server, so the run has to stop
    // before any request.
    makeForm("[endpoints]\nspeech_token = " + server.baseUrl().toUtf8() +
             "\nspeech = " + server.baseUrl().toUtf8() + "\n");

    QString boxText;
    QString focusedKey;
    int tab = -1;
    // The first modal must be the message box, whose button opens the settings; the second must be
    // the dialog, where the keys are entered and saved.
    ModalSequence answer({
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            boxText = box->text();
            auto* open = box->findChild<QPushButton*>(QStringLiteral("openSettingsButton"));
            ASSERT_TRUE(open);
            EXPECT_EQ(open->text(), QStringLiteral("打开设置"));
            open->click();
        },
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDialog*>(modal);
            ASSERT_TRUE(dialog);
            tab = dialog->findChild<QTabWidget*>()->currentIndex();
            focusedKey = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
            setText(*dialog, QStringLiteral("credentials/speech_api_key"),
                    QStringLiteral("new-api"));
            setText(*dialog, QStringLiteral("credentials/speech_secret_key"),
                    QStringLiteral("new-secret"));
            EXPECT_TRUE(dialog->save());
        },
    });
    runToEnd(ui.btn1);
    ASSERT_EQ(answer.seen(), 2);
    EXPECT_TRUE(boxText.contains(QStringLiteral("speech_api_key"))) << boxText.toStdString();
    EXPECT_TRUE(boxText.contains(m_path)) << boxText.toStdString();
    EXPECT_TRUE(boxText.contains(QStringLiteral("QUILLORY_SPEECH_API_KEY")));
    // The dialog opens on the keys page with the API key editor focused; its object name is the
    // key with '/' turned into '_'.
    EXPECT_EQ(tab, int(SettingsDialog::Page::Keys));
    EXPECT_EQ(focusedKey, QStringLiteral("credentials_speech_api_key"));
    // The missing-key box takes the place of the usual error report.
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << "the default error report came too";
    // No request was sent: the missing key is found before anything goes over the network.
    EXPECT_TRUE(server.requests().empty());

    // The next recognition runs with the keys just saved.
    server.enqueue(CannedReply::http(200, R"({"access_token":"t"})"));
    server.enqueue(CannedReply::http(200, R"({"result":["有了"]})"));
    runToEnd(ui.btn1);
    ASSERT_FALSE(server.requests().empty());
    // The second run's token request carries the keys saved in the dialog.
    EXPECT_TRUE(server.requests()[0].target.contains("client_id=new-api&client_secret=new-secret"));
    EXPECT_EQ(ui.mmo1->toPlainText(), QStringLiteral("有了"));
}

TEST_F(WindowSettingsTest, ClosingTheMissingKeyBoxOpensNothing)
{
    // The cloud engine without cloud keys, so the picture recognition needs a key that is missing.
    makeForm("[picture]\nengine = cloud\n");
    QString boxText;
    ModalSequence answer({[&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        boxText = box->text();
        box->button(QMessageBox::Close)->click();
    }});
    // A file that exists, unlike absent.png set by makeForm.
    dialogs->pictureAnswer = writeIni("\x89PNG", QStringLiteral("a.png"));
    runToEnd(ui.btn2);
    EXPECT_EQ(answer.seen(), 1);
    EXPECT_TRUE(boxText.contains(QStringLiteral("cloud_access_key"))) << boxText.toStdString();
    EXPECT_TRUE(boxes->errorReports.isEmpty());
}

TEST_F(WindowSettingsTest, FilesDroppedWithoutTheirKeyShowOneBoxThatOpensTheSettings)
{
    LoopbackServer server;
    makeForm("[endpoints]\nspeech_token = " + server.baseUrl().toUtf8() +
             "\nspeech = " + server.baseUrl().toUtf8() + "\n");
    QMimeData mime;
    // Two recordings dropped at once, both needing the missing speech keys.
    mime.setUrls({QUrl::fromLocalFile(writeIni("\x01\x02", QStringLiteral("a.pcm"))),
                  QUrl::fromLocalFile(writeIni("\x03\x04", QStringLiteral("b.pcm")))});
    QWidget* dialogShown = nullptr;
    ModalSequence answer({
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            box->findChild<QPushButton*>(QStringLiteral("openSettingsButton"))->click();
        },
        [&](QWidget* modal) {
            // Whatever comes second must be the dialog; a second box would mean one box per file.
            EXPECT_FALSE(qobject_cast<QMessageBox*>(modal)) << "the box came again";
            dialogShown = qobject_cast<SettingsDialog*>(modal);
        },
    });
    QSignalSpy finished(form.get(), &MainWindow::recognitionFinished);
    // As the platform delivers a drop: the drag enters first.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, which receives the text area's mouse events.
    QCoreApplication::sendEvent(ui.mmo1->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui.mmo1->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // One finished signal for both files.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(kWaitMs));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_NE(dialogShown, nullptr) << "打开设置 opened nothing";
    EXPECT_EQ(answer.seen(), 2) << "one box, then the dialog, and nothing more";
    EXPECT_TRUE(boxes->errorReports.isEmpty()) << boxes->errorReports.join(u'|').toStdString();
    // No request was sent for either file.
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------
// The message itself, as the command line prints it

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Set before QApplication is built; an offscreen platform is used only when the caller chose
    // none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No session bus: these tests never reach a keyring, the user's least of all.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillory-test-bus");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
