#include "window/settingsdialog.h"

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

const QString kCredentialSection = QStringLiteral("credentials/");

QString credentialKey(const CredentialKey& key)
{
    return kCredentialSection + QLatin1String(key.iniKey);
}

QString objectNameFor(const QString& key)
{
    QString name = key;
    return name.replace(u'/', u'_');
}

QString keyLabel(const CredentialKey& key)
{
    const QString name = QLatin1String(key.iniKey);
    if (name == QLatin1String("speech_api_key"))
        return QStringLiteral("语音 API Key");
    if (name == QLatin1String("speech_secret_key"))
        return QStringLiteral("语音 Secret Key");
    if (name == QLatin1String("cloud_access_key"))
        return QStringLiteral("云端 Access Key");
    return QStringLiteral("云端 Secret Key");
}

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
    m_tabs->addTab(buildRecognitionPage(), QStringLiteral("识别"));
    m_tabs->addTab(buildKeysPage(), QStringLiteral("密钥"));
    m_tabs->addTab(buildAdvancedPage(), QStringLiteral("高级"));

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

    loadValues();
    revalidate();
}

SettingsDialog::~SettingsDialog()
{
    // A key check still under way ends at once; its answer has nobody to go to.
    if (m_check.joinable()) {
        m_check.request_stop();
        m_check.join();
    }
}

QWidget* SettingsDialog::buildRecognitionPage()
{
    auto* page = new QWidget;
    new QFormLayout(page);
    addChoice(page, QStringLiteral("picture/engine"), QStringLiteral("图片识别引擎"),
              {{QStringLiteral("自动（填了云端密钥时用云端）"), QStringLiteral("auto")},
               {QStringLiteral("云端"), QStringLiteral("cloud")},
               {QStringLiteral("本机"), QStringLiteral("local")}});
    addLine(page, QStringLiteral("local/languages"), QStringLiteral("本机识别的语言"))
        ->setPlaceholderText(QStringLiteral("chi_sim+eng"));
    addChoice(page, QStringLiteral("picture/keep_lines"), QStringLiteral("图片文字分行"),
              {{QStringLiteral("各行连成一段"), QStringLiteral("false")},
               {QStringLiteral("保留原有分行"), QStringLiteral("true")}});
    addChoice(page, QStringLiteral("speech/language"), QStringLiteral("语音识别的语言"),
              {{QStringLiteral("普通话"), QStringLiteral("mandarin")},
               {QStringLiteral("英语"), QStringLiteral("english")},
               {QStringLiteral("粤语"), QStringLiteral("cantonese")},
               {QStringLiteral("四川话"), QStringLiteral("sichuanese")},
               {QStringLiteral("普通话远场"), QStringLiteral("farfield")}});
    addChoice(page, QStringLiteral("speech/pcm_rate"), QStringLiteral("PCM 录音采样率"),
              {{QStringLiteral("8000 Hz"), QStringLiteral("8000")},
               {QStringLiteral("16000 Hz"), QStringLiteral("16000")}});
    addLine(page, QStringLiteral("speech/max_piece_seconds"),
            QStringLiteral("每段最长秒数（0 不切分）"));
    addLine(page, QStringLiteral("speech/parallel"), QStringLiteral("同时上传的段数"));
    return page;
}

QWidget* SettingsDialog::buildKeysPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    QList<QLineEdit*> keyEdits;
    for (const CredentialKey& key : credentialKeys()) {
        QLineEdit* edit = addLine(page, credentialKey(key), keyLabel(key));
        edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoPredictiveText);
        keyEdits << edit;
        if (QLatin1String(key.iniKey) == QLatin1String("speech_secret_key")) {
            // The check sits right below the pair it checks.
            m_checkButton = new QPushButton(QStringLiteral("检查"), page);
            m_checkButton->setObjectName(QStringLiteral("checkSpeechKeys"));
            m_checkButton->setToolTip(QStringLiteral(
                "向语音服务申请一次访问令牌，看它是否接受这组密钥；不消耗识别额度。"));
            m_checkResult = new QLabel(page);
            m_checkResult->setObjectName(QStringLiteral("speechKeyCheckResult"));
            m_checkResult->setWordWrap(true);
            auto* row = new QHBoxLayout;
            row->addWidget(m_checkButton);
            row->addWidget(m_checkResult, 1);
            form->addRow(QString(), row);
            connect(m_checkButton, &QPushButton::clicked, this,
                    &SettingsDialog::startSpeechKeyCheck);
        }
    }

    auto* show = new QCheckBox(QStringLiteral("显示密钥"), page);
    show->setObjectName(QStringLiteral("showKeys"));
    connect(show, &QCheckBox::toggled, this, [keyEdits](bool shown) {
        for (QLineEdit* edit : keyEdits)
            edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    form->addRow(QString(), show);

    m_keyringNote = new QLabel(page);
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));
    m_keyringNote->setWordWrap(true);
    m_keyringNote->setText(
        m_keyringAvailable
            ? QStringLiteral("密钥保存在系统钥匙环中（服务名 %1），不写入设置文件。")
                  .arg(kKeyringService)
            : QStringLiteral(
                  "没有找到系统钥匙环：密钥将保存在设置文件中，该文件只有您本人可以读取。"));
    form->addRow(m_keyringNote);

    QStringList fromEnvironment;
    for (const CredentialKey& key : credentialKeys())
        if (!qEnvironmentVariableIsEmpty(key.envVar))
            fromEnvironment << QLatin1String(key.envVar);
    if (!fromEnvironment.isEmpty()) {
        auto* note =
            new QLabel(QStringLiteral("已设置环境变量 %1：识别时优先使用环境变量中的密钥。")
                           .arg(fromEnvironment.join(QStringLiteral("、"))),
                       page);
        note->setObjectName(QStringLiteral("environmentNote"));
        note->setWordWrap(true);
        form->addRow(note);
    }
    return page;
}

QWidget* SettingsDialog::buildAdvancedPage()
{
    auto* page = new QWidget;
    new QFormLayout(page);
    addLine(page, QStringLiteral("endpoints/speech_token"), QStringLiteral("语音令牌服务"));
    addLine(page, QStringLiteral("endpoints/speech"), QStringLiteral("语音识别服务"));
    addLine(page, QStringLiteral("endpoints/signing"), QStringLiteral("签名服务"))
        ->setPlaceholderText(QStringLiteral("留空：在本机签名"));
    addLine(page, QStringLiteral("endpoints/ocr"), QStringLiteral("文字识别服务"));
    addLine(page, QStringLiteral("network/ca_file"), QStringLiteral("额外信任的证书（PEM）"))
        ->setPlaceholderText(QStringLiteral("留空：只用系统的证书"));
    addLine(page, QStringLiteral("network/connect_timeout"), QStringLiteral("连接超时（秒）"));
    addLine(page, QStringLiteral("network/idle_timeout"), QStringLiteral("无数据超时（秒）"));
    addLine(page, QStringLiteral("local/data_dir"), QStringLiteral("本机识别的语言数据文件夹"))
        ->setPlaceholderText(QStringLiteral("留空：识别引擎的默认文件夹"));
    return page;
}

QLineEdit* SettingsDialog::addLine(QWidget* page, const QString& key, const QString& label)
{
    auto* edit = new QLineEdit(page);
    connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::revalidate);
    addProblemRow(page, key, edit, label);
    return edit;
}

QComboBox* SettingsDialog::addChoice(QWidget* page, const QString& key, const QString& label,
                                     const QList<QPair<QString, QString>>& choices)
{
    auto* combo = new QComboBox(page);
    for (const auto& [shown, value] : choices)
        combo->addItem(shown, value);
    connect(combo, &QComboBox::currentIndexChanged, this, &SettingsDialog::revalidate);
    addProblemRow(page, key, combo, label);
    return combo;
}

void SettingsDialog::addProblemRow(QWidget* page, const QString& key, QWidget* field,
                                   const QString& label)
{
    auto* form = static_cast<QFormLayout*>(page->layout());
    field->setObjectName(objectNameFor(key));
    field->setToolTip(QStringLiteral("[%1] %2").arg(key.section(u'/', 0, 0), key.section(u'/', 1)));
    form->addRow(label, field);
    auto* problem = new QLabel(page);
    problem->setObjectName(QStringLiteral("problem_") + objectNameFor(key));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #c00000;"));
    problem->hide();
    form->addRow(QString(), problem);
    m_editors.insert(key, field);
    m_problems.insert(key, problem);
}

void SettingsDialog::loadValues()
{
    QMap<QString, QString> texts = settingTexts(Settings());
    QString unreadable;
    try {
        m_fileTexts = readSettingTexts(m_path);
    } catch (const SettingsError& error) {
        unreadable = error.message();
    }
    for (auto it = m_fileTexts.cbegin(); it != m_fileTexts.cend(); ++it)
        texts.insert(it.key(), it.value());

    // Keys the file lacks may be in the keyring.
    QString keyringProblem;
    if (m_keyringAvailable) {
        try {
            for (const CredentialKey& key : credentialKeys())
                if (texts.value(credentialKey(key)).isEmpty())
                    texts.insert(credentialKey(key),
                                 m_recognitions.keyringRead(QLatin1String(key.iniKey), {}));
        } catch (const Error& error) {
            keyringProblem = error.message();
        }
    }

    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
        const QString value = texts.value(it.key());
        if (auto* edit = qobject_cast<QLineEdit*>(it.value())) {
            edit->setText(value);
        } else if (auto* combo = qobject_cast<QComboBox*>(it.value())) {
            int index = combo->findData(value.trimmed());
            if (index < 0) {
                // A bad value stays visible, with its problem, until changed.
                combo->addItem(value, value);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(index);
        }
    }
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
    if (const auto* combo = qobject_cast<const QComboBox*>(field))
        return combo->currentData().toString().trimmed();
    return {};
}

void SettingsDialog::revalidate()
{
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
        auto* edit = static_cast<QLineEdit*>(m_editors.value(credentialKey(key)));
        if (!first || (edit->text().isEmpty() && !static_cast<QLineEdit*>(first)->text().isEmpty()))
            first = edit;
    }
    first->setFocus();
}

bool SettingsDialog::save()
{
    revalidate();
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
    const QMap<QString, QString> defaults = settingTexts(Settings());
    QMap<QString, QString> texts;
    QStringList remove;
    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it) {
        if (it.key().startsWith(kCredentialSection))
            continue;
        const QString value = text(it.key());
        if (m_fileTexts.contains(it.key()) || value != defaults.value(it.key()))
            texts.insert(it.key(), value);
    }

    bool inKeyring = m_keyringAvailable;
    QString keyringProblem;
    if (inKeyring) {
        try {
            for (const CredentialKey& key : credentialKeys()) {
                const QString value = text(credentialKey(key));
                if (value.isEmpty())
                    m_recognitions.keyringRemove(QLatin1String(key.iniKey));
                else
                    m_recognitions.keyringWrite(QLatin1String(key.iniKey), value);
            }
        } catch (const Error& error) {
            inKeyring = false;
            keyringProblem = error.message();
        }
    }
    // Only once the keyring holds them do the keys leave the file.
    for (const CredentialKey& key : credentialKeys()) {
        const QString value = text(credentialKey(key));
        if (inKeyring || value.isEmpty())
            remove << credentialKey(key);
        else
            texts.insert(credentialKey(key), value);
    }

    try {
        writeSettingTexts(m_path, texts, remove);
        m_saved = Settings::load(m_path);
    } catch (const SettingsError& error) {
        QMessageBox::critical(this, kSettingsTitle, error.message());
        return false;
    }
    // The keyring is read lazily; the keys just stored are known already.
    Credentials keys = m_saved.credentials();
    for (const CredentialKey& key : credentialKeys())
        if ((keys.*key.field).isEmpty())
            keys.*key.field = text(credentialKey(key));
    m_saved.setCredentials(keys);

    if (!keyringProblem.isEmpty())
        QMessageBox::warning(
            this, kSettingsTitle,
            QStringLiteral("%1\n密钥已改为保存在设置文件“%2”中，该文件只有您本人可以读取。")
                .arg(keyringProblem, m_path));
    accept();
    return true;
}

void SettingsDialog::startSpeechKeyCheck()
{
    QString blocking;
    for (const char* key : {"endpoints/speech_token", "network/ca_file", "network/connect_timeout",
                            "network/idle_timeout"})
        if (blocking.isEmpty())
            blocking = problem(QLatin1String(key));
    if (!blocking.isEmpty()) {
        m_checkResult->setText(QStringLiteral("请先改正：%1").arg(blocking));
        Q_EMIT speechKeyCheckFinished();
        return;
    }

    Settings probe;
    probe.setEndpointBases(text(QStringLiteral("endpoints/speech_token")), probe.speechBase(), {},
                           probe.ocrBase());
    NetworkOptions network;
    network.caFile = text(QStringLiteral("network/ca_file"));
    network.connectTimeout = text(QStringLiteral("network/connect_timeout")).toLong();
    network.idleTimeout = text(QStringLiteral("network/idle_timeout")).toLong();
    probe.setNetwork(network);
    Credentials keys;
    keys.speechApiKey = text(QStringLiteral("credentials/speech_api_key"));
    keys.speechSecretKey = text(QStringLiteral("credentials/speech_secret_key"));
    probe.setCredentials(keys);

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
            return;
        } catch (...) {
            result = {SpeechKeyCheck::Outcome::Failed, errorText(std::current_exception())};
        }
        QMetaObject::invokeMethod(
            this, [this, result] { showSpeechKeyCheck(result); }, Qt::QueuedConnection);
    });
}

void SettingsDialog::showSpeechKeyCheck(const SpeechKeyCheck& result)
{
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
