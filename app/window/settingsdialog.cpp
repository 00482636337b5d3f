/*
 * Edits the settings file and the keyring in a three-tab dialog built from the table of setting
 * keys. Each key gets an editor widget and a hidden problem label, both stored under the key's
 * name in m_editors and m_problems. loadValues() fills the editors with defaults, overlaid by the
 * file's values and then by keyring values for empty keys. revalidate() runs checkSetting over
 * every field's text to show problems, mark tabs and gate Save. save() writes non-default values
 * to the file, and the keys to the keyring when it works or else to the file. The speech key check
 * runs on a jthread and posts its result back to the dialog's thread.
 */
#include "window/settingsdialog.h"
#include "window/languagelist.h"
#include "window/soundsourcebox.h"

#include "cancel.h"
#include "error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillory {

namespace {

// Keys under this prefix are credentials. The generic file write skips them, and save() stores
// them itself.
const QString kCredentialSection = QStringLiteral("credentials/");

// Indexed by int(SettingsTab), and showPage() uses int(Page) as a tab index, so both enums must
// follow this order of tabs.
const char* const kTabTitles[] = {"识别", "密钥", "高级"};
// A line's frame and the room it keeps around its text, with a little to spare.
constexpr int kLineEditMargins = 16;

} // namespace

SettingsDialog::SettingsDialog(const QString& path, Recognitions& recognitions, QWidget* parent)
    : QDialog(parent), m_path(Settings::locate(path)), m_recognitions(recognitions)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(kSettingsTitle);
    // Asked once, and at once: without a keyring nothing here waits for D-Bus.
    m_keyringAvailable = m_recognitions.keyringAvailable();

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    for (const SettingsTab tab :
         {SettingsTab::Recognition, SettingsTab::Keys, SettingsTab::Advanced})
        m_tabs->addTab(buildPage(tab), QString::fromUtf8(kTabTitles[int(tab)]));
    // The languages to tick are those of the data folder the dialog shows,
    // read when the folder is entered, not at each key typed in it.
    auto* dataDir = qobject_cast<QLineEdit*>(editor(keys::dataDir.key()));
    // Both exist only when the table has a data-folder key and a language-list key.
    if (m_languageList && dataDir)
        connect(dataDir, &QLineEdit::editingFinished, m_languageList,
                [this, dataDir] { m_languageList->setDataDir(dataDir->text()); });

    auto* fileNote = new QLabel(QStringLiteral("设置文件：%1").arg(m_path), this);
    fileNote->setObjectName(QStringLiteral("settingsFileNote"));
    fileNote->setWordWrap(true);
    fileNote->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(m_buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            &SettingsDialog::save);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(fileNote);
    layout->addWidget(m_buttons);

    // Must follow buildPage(), which fills m_editors. Setting the texts fires revalidate() through
    // each editor's signal, and the explicit call covers the case where no value changed.
    loadValues();
    if (m_languageList)
        m_languageList->setDataDir(dataDir ? dataDir->text() : QString());
    revalidate();
}

SettingsDialog::~SettingsDialog()
{
    // A key check still under way ends at once; its answer has nobody to go to.
    if (m_check.joinable()) {
        // The check's thread uses m_recognitions and posts to this dialog, so it must end before
        // they go away.
        m_check.request_stop();
        m_check.join();
    }
}

QWidget* SettingsDialog::buildPage(SettingsTab tab)
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    QList<QLineEdit*> keyEdits;
    for (const SettingKey* key : allSettingKeys()) {
        if (key->tab != tab)
            continue;
        QWidget* field = nullptr;
        if (key->kind == SettingKind::Choice) {
            auto* combo = new QComboBox(page);
            // Choices without a label are not offered. A file value equal to one of them is then
            // added by loadValues() as a bad value.
            for (const SettingChoice& choice : key->choices)
                if (choice.label)
                    combo->addItem(QString::fromUtf8(choice.label), QLatin1String(choice.value));
            connect(combo, &QComboBox::currentIndexChanged, this, &SettingsDialog::revalidate);
            field = combo;
        } else if (key->kind == SettingKind::Toggle) {
            auto* box = new QCheckBox(QString::fromUtf8(key->label), page);
            connect(box, &QCheckBox::stateChanged, this, &SettingsDialog::revalidate);
            // A value the file holds wrongly shows half checked, with its problem, until changed.
            connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); });
            field = box;
        } else if (key->kind == SettingKind::Name) {
            // Its text is the value, so it is validated as it is typed.
            QComboBox* box = makeSoundSourceBox(m_recognitions, page);
            connect(box, &QComboBox::editTextChanged, this, &SettingsDialog::revalidate);
            field = box;
        } else {
            auto* edit = new QLineEdit(page);
            if (key->placeholder) {
                edit->setPlaceholderText(QString::fromUtf8(key->placeholder));
                // The hint is read whole: the dialog widens for it.
                edit->setMinimumWidth(
                    edit->fontMetrics().horizontalAdvance(edit->placeholderText()) +
                    kLineEditMargins);
            }
            if (key->kind == SettingKind::Secret) {
                edit->setEchoMode(QLineEdit::Password);
                edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                          Qt::ImhNoPredictiveText);
                // Collected for the show-keys check box, which switches all of them at once.
                keyEdits << edit;
            }
            connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::revalidate);
            field = edit;
        }
        addProblemRow(page, *key, field);
        if (key->kind == SettingKind::LanguageList)
            addLanguageList(form, *key, static_cast<QLineEdit*>(field));
        if (key == &keys::speechSecretKey)
            addSpeechKeyCheck(form);
    }
    if (tab == SettingsTab::Keys)
        addKeyNotes(form, keyEdits);
    return page;
}

void SettingsDialog::addLanguageList(QFormLayout* form, const SettingKey& key, QLineEdit* line)
{
    // Below its line, which stays the value saved.
    m_languageList = new LanguageList(line, form->parentWidget());
    m_languageList->setObjectName(key.objectName() + QStringLiteral("_list"));
    m_languageList->setToolTip(
        QStringLiteral("勾选本机已安装的语言；勾选的语言依次写入上面一行，写在前面的优先"));
    form->addRow(QString(), m_languageList);
}

void SettingsDialog::addSpeechKeyCheck(QFormLayout* form)
{
    // The check sits right below the pair it checks.
    QWidget* page = form->parentWidget();
    m_checkButton = new QPushButton(QStringLiteral("检查"), page);
    m_checkButton->setObjectName(QStringLiteral("checkSpeechKeys"));
    m_checkButton->setToolTip(
        QStringLiteral("向语音服务申请一次访问令牌，看它是否接受这组密钥；不消耗识别额度。"));
    m_checkResult = new QLabel(page);
    m_checkResult->setObjectName(QStringLiteral("speechKeyCheckResult"));
    m_checkResult->setWordWrap(true);
    auto* row = new QHBoxLayout;
    row->addWidget(m_checkButton);
    row->addWidget(m_checkResult, 1);
    form->addRow(QString(), row);
    // Placed in the form right after the secret key's problem row, below the key pair.
    connect(m_checkButton, &QPushButton::clicked, this, &SettingsDialog::startSpeechKeyCheck);
}

void SettingsDialog::addKeyNotes(QFormLayout* form, const QList<QLineEdit*>& keyEdits)
{
    QWidget* page = form->parentWidget();
    auto* show = new QCheckBox(QStringLiteral("显示密钥"), page);
    show->setObjectName(QStringLiteral("showKeys"));
    // Captures the list by value, since it is local to buildPage().
    connect(show, &QCheckBox::toggled, this, [keyEdits](bool shown) {
        for (QLineEdit* edit : keyEdits)
            edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    form->addRow(QString(), show);

    m_keyringNote = new QLabel(page);
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));
    m_keyringNote->setWordWrap(true);
    // loadValues() may replace this text with a file error or add a keyring error to it.
    m_keyringNote->setText(
        m_keyringAvailable
            ? QStringLiteral("密钥保存在系统钥匙环中（服务名 %1），不写入设置文件。")
                  .arg(kKeyringService)
            : QStringLiteral(
                  "没有找到系统钥匙环：密钥将保存在设置文件中，该文件只有您本人可以读取。"));
    form->addRow(m_keyringNote);

    QStringList fromEnvironment;
    // Lists each credential whose environment variable is set and not empty.
    for (const CredentialKey& key : credentialKeys())
        if (!qEnvironmentVariableIsEmpty(key.setting.envVar))
            fromEnvironment << QLatin1String(key.setting.envVar);
    if (!fromEnvironment.isEmpty()) {
        auto* note =
            new QLabel(QStringLiteral("已设置环境变量 %1：识别时优先使用环境变量中的密钥。")
                           .arg(fromEnvironment.join(QStringLiteral("、"))),
                       page);
        note->setObjectName(QStringLiteral("environmentNote"));
        note->setWordWrap(true);
        form->addRow(note);
    }
}

void SettingsDialog::addProblemRow(QWidget* page, const SettingKey& setting, QWidget* field)
{
    auto* form = static_cast<QFormLayout*>(page->layout());
    const QString key = setting.key();
    field->setObjectName(setting.objectName());
    // Shows the setting's place in the file, for someone editing the file by hand.
    field->setToolTip(
        QStringLiteral("[%1] %2").arg(QLatin1String(setting.section), QLatin1String(setting.name)));
    // A check box says its own label.
    form->addRow(qobject_cast<QCheckBox*>(field) ? QString() : QString::fromUtf8(setting.label),
                 field);
    auto* problem = new QLabel(page);
    problem->setObjectName(QStringLiteral("problem_") + setting.objectName());
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #c00000;"));
    problem->hide();
    form->addRow(QString(), problem);
    // Both maps use the same key, which lets revalidate() match each problem label to its field's
    // text().
    m_editors.insert(key, field);
    m_problems.insert(key, problem);
}

void SettingsDialog::loadValues()
{
    // Defaults come first, so every editor shows a value. An unreadable file leaves the defaults
    // in place and keeps m_fileTexts as it was.
    QMap<QString, QString> texts = Settings().texts();
    QString unreadable;
    try {
        m_fileTexts = readSettingsFile(m_path);
    } catch (const SettingsError& error) {
        unreadable = error.message();
    }
    for (auto it = m_fileTexts.cbegin(); it != m_fileTexts.cend(); ++it)
        texts.insert(it.key(), it.value());

    // Keys the file lacks may be in the keyring.
    QString keyringProblem;
    if (m_keyringAvailable) {
        // A read that throws stops the remaining reads; those keys stay empty and the error is
        // added to the note.
        try {
            for (const CredentialKey& key : credentialKeys())
                if (texts.value(key.setting.key()).isEmpty())
                    texts.insert(key.setting.key(),
                                 m_recognitions.keyringRead(QLatin1String(key.setting.name), {}));
        } catch (const Error& error) {
            keyringProblem = error.message();
        }
    }

    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
        const QString value = texts.value(it.key());
        if (auto* edit = qobject_cast<QLineEdit*>(it.value())) {
            edit->setText(value);
        } else if (auto* combo = qobject_cast<QComboBox*>(it.value());
                   combo && combo->isEditable()) {
            combo->setEditText(value);
        } else if (auto* combo = qobject_cast<QComboBox*>(it.value())) {
            int index = combo->findData(value.trimmed());
            if (index < 0) {
                // A bad value stays visible, with its problem, until changed.
                combo->addItem(value, value);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(index);
        } else if (auto* box = qobject_cast<QCheckBox*>(it.value())) {
            const QString trimmed = value.trimmed();
            // Example: "yes" makes the box tristate and partly checked, with "yes" kept in
            // badValue. text() then returns "yes" until the person clicks the box.
            box->setTristate(trimmed != QLatin1String("true") && trimmed != QLatin1String("false"));
            box->setProperty("badValue", box->isTristate() ? value : QString());
            box->setCheckState(box->isTristate()                  ? Qt::PartiallyChecked
                               : trimmed == QLatin1String("true") ? Qt::Checked
                                                                  : Qt::Unchecked);
        }
    }
    // A file error replaces the keyring note entirely; a keyring error is added to it.
    if (!unreadable.isEmpty())
        m_keyringNote->setText(unreadable);
    else if (!keyringProblem.isEmpty())
        m_keyringNote->setText(m_keyringNote->text() + u'\n' + keyringProblem);
}

QWidget* SettingsDialog::editor(const QString& key) const
{
    return m_editors.value(key);
}

QString SettingsDialog::problem(const QString& key) const
{
    const QLabel* label = m_problems.value(key);
    return label ? label->text() : QString();
}

QString SettingsDialog::text(const QString& key) const
{
    const QWidget* field = m_editors.value(key);
    if (const auto* edit = qobject_cast<const QLineEdit*>(field))
        return edit->text().trimmed();
    if (const auto* combo = qobject_cast<const QComboBox*>(field); combo && combo->isEditable())
        return combo->currentText().trimmed();
    if (const auto* combo = qobject_cast<const QComboBox*>(field))
        return combo->currentData().toString().trimmed();
    if (const auto* box = qobject_cast<const QCheckBox*>(field)) {
        if (box->checkState() == Qt::PartiallyChecked)
            return box->property("badValue").toString().trimmed();
        return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}

void SettingsDialog::revalidate()
{
    // Every problem label is refreshed, and Save is enabled only when all of them are empty.
    bool good = true;
    for (auto it = m_problems.cbegin(); it != m_problems.cend(); ++it) {
        const QString problem = checkSetting(it.key(), text(it.key()));
        it.value()->setText(problem);
        it.value()->setVisible(!problem.isEmpty());
        good = good && problem.isEmpty();
    }
    if (m_buttons)
        m_buttons->button(QDialogButtonBox::Save)->setEnabled(good);
    // A problem on another page shows on its tab, so a greyed 保存 has a reason in sight.
    for (int i = 0; m_tabs && i < m_tabs->count(); ++i) {
        bool bad = false;
        for (const QLabel* problem : std::as_const(m_problems))
            bad = bad || (!problem->text().isEmpty() && m_tabs->widget(i)->isAncestorOf(problem));
        // An invalid QColor puts the tab's default colour back.
        m_tabs->tabBar()->setTabTextColor(i, bad ? QColor(0xc0, 0, 0) : QColor());
    }
}

void SettingsDialog::showPage(Page page)
{
    m_tabs->setCurrentIndex(int(page));
    if (page != Page::Keys)
        return;
    QWidget* first = nullptr;
    for (const CredentialKey& key : credentialKeys()) {
        auto* edit = static_cast<QLineEdit*>(m_editors.value(key.setting.key()));
        // Picks the first empty key, or the first key when all are filled. Example: filled, empty,
        // empty gives the second one.
        if (!first || (edit->text().isEmpty() && !static_cast<QLineEdit*>(first)->text().isEmpty()))
            first = edit;
    }
    first->setFocus();
}

bool SettingsDialog::save()
{
    revalidate();
    // QMap iterates in key order, so the first problem found is the first by setting key, which
    // may differ from its order on screen.
    for (auto it = m_problems.cbegin(); it != m_problems.cend(); ++it) {
        if (it.value()->text().isEmpty())
            continue;
        // Lead the user to the first bad value; the dialog stays open.
        QWidget* field = m_editors.value(it.key());
        for (int i = 0; i < m_tabs->count(); ++i)
            if (m_tabs->widget(i)->isAncestorOf(field))
                m_tabs->setCurrentIndex(i);
        field->setFocus();
        return false;
    }

    // What the file held stays written; a default the file never had stays out
    // of it, so a later change of default reaches this user too.
    const QMap<QString, QString> defaults = Settings().texts();
    QMap<QString, QString> texts;
    QStringList remove;
    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
        if (it.key().startsWith(kCredentialSection))
            continue;
        const QString value = text(it.key());
        // Example: a default of 30 that the file lacks and the person left unchanged is not
        // written. A value of 45, or any key the file already held, is written.
        if (m_fileTexts.contains(it.key()) || value != defaults.value(it.key()))
            texts.insert(it.key(), value);
    }

    bool inKeyring = m_keyringAvailable;
    QString keyringProblem;
    if (inKeyring) {
        try {
            for (const CredentialKey& key : credentialKeys()) {
                const QString value = text(key.setting.key());
                if (value.isEmpty())
                    m_recognitions.keyringRemove(QLatin1String(key.setting.name));
                else
                    m_recognitions.keyringWrite(QLatin1String(key.setting.name), value);
            }
        } catch (const Error& error) {
            // On any error, every key falls back to the file, including keys already written to
            // the keyring.
            inKeyring = false;
            keyringProblem = error.message();
        }
    }
    // Only once the keyring holds them do the keys leave the file.
    for (const CredentialKey& key : credentialKeys()) {
        const QString value = text(key.setting.key());
        // An empty key is removed from the file whether or not the keyring works.
        if (inKeyring || value.isEmpty())
            remove << key.setting.key();
        else
            texts.insert(key.setting.key(), value);
    }

    try {
        writeSettingsFile(m_path, texts, remove);
        m_saved = Settings::load(m_path);
    } catch (const SettingsError& error) {
        QMessageBox::critical(this, kSettingsTitle, error.message());
        // The dialog stays open with the values the person entered.
        return false;
    }
    // The keyring is read lazily; the keys just stored are known already.
    Credentials keys = m_saved.credentials();
    for (const CredentialKey& key : credentialKeys())
        if ((keys.*key.field).isEmpty())
            keys.*key.field = text(key.setting.key());
    m_saved.setCredentials(keys);

    if (!keyringProblem.isEmpty())
        QMessageBox::warning(
            this, kSettingsTitle,
            QStringLiteral("%1\n密钥已改为保存在设置文件“%2”中，该文件只有您本人可以读取。")
                .arg(keyringProblem, m_path));
    // Reached only after a successful write; the warning above does not stop the dialog from
    // closing.
    accept();
    return true;
}

void SettingsDialog::startSpeechKeyCheck()
{
    QString blocking;
    const SettingKey* const needed[] = {&keys::speechTokenBase, &keys::caFile,
                                        &keys::connectTimeout,  &keys::idleTimeout,
                                        &keys::speechApiKey,    &keys::speechSecretKey};
    // Takes the first problem in the order of the list, which matches the order the fields are
    // read in.
    for (const SettingKey* key : needed)
        if (blocking.isEmpty())
            blocking = problem(key->key());
    if (!blocking.isEmpty()) {
        m_checkResult->setText(QStringLiteral("请先改正：%1").arg(blocking));
        Q_EMIT speechKeyCheckFinished();
        return;
    }

    // Only what the check uses; every one of these was checked above.
    Settings probe;
    // A fresh Settings holding only the validated fields, so unrelated unsaved edits cannot affect
    // the check.
    for (const SettingKey* key : needed)
        probe.set(*key, text(key->key()));

    // Waits for a finished earlier check's thread before m_check takes the new one.
    if (m_check.joinable())
        m_check.join();
    m_checkButton->setEnabled(false);
    m_checkResult->setText(QStringLiteral("正在检查……"));
    // The exchange runs beside the dialog, which stays responsive; its time-outs bound it.
    m_check = std::jthread([this, probe](std::stop_token stop) {
        SpeechKeyCheck result;
        try {
            result = m_recognitions.checkSpeechKeys(probe, stop);
        } catch (const Cancelled&) {
            // Only the destructor asks for a stop, and by then there is no dialog to report to.
            return;
        } catch (...) {
            result = {SpeechKeyCheck::Outcome::Failed, errorText(std::current_exception())};
        }
        // Queued to the dialog's thread, because widgets may only be touched there.
        QMetaObject::invokeMethod(
            this, [this, result] { showSpeechKeyCheck(result); }, Qt::QueuedConnection);
    });
}

void SettingsDialog::showSpeechKeyCheck(const SpeechKeyCheck& result)
{
    // The thread posted this call as its last act, so the join is short.
    if (m_check.joinable())
        m_check.join();
    m_checkButton->setEnabled(true);
    m_checkResult->setText(result.text);
    m_checkResult->setStyleSheet(result.outcome == SpeechKeyCheck::Outcome::Accepted
                                     ? QStringLiteral("color: #007000;")
                                     : QStringLiteral("color: #c00000;"));
    Q_EMIT speechKeyCheckFinished();
}

} // namespace quillory
