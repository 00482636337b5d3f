#pragma once

#include "recognitions.h"
#include "settings/settings.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <thread>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace quillory {

class LanguageList;

inline const QString kSettingsTitle = QStringLiteral("设置");

// The settings dialog (设置): every setting of the INI file, each checked as the
// loader checks it with its problem shown beside it, and the four keys, kept
// in the desktop's keyring when there is one and in the file when not.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Page { Recognition, Keys, Advanced };

    // Edits the file at path (Settings::locate() when empty); keys the file
    // lacks are read from the keyring.
    SettingsDialog(const QString& path, Recognitions& recognitions, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    const QString& path() const { return m_path; }
    bool keyringAvailable() const { return m_keyringAvailable; }

    // Keys: the first empty key takes the focus.
    void showPage(Page page);

    // Writes the file (and the keyring); false, with the reason shown, when a
    // value is bad or nothing could be written. Closes the dialog on success.
    bool save();
    // The settings to use from now on, after a successful save.
    const Settings& savedSettings() const { return m_saved; }

    // The editor of an INI key ("section/name"): a QLineEdit or a QComboBox.
    QWidget* editor(const QString& key) const;
    // The problem shown beside it, empty when the value is good.
    QString problem(const QString& key) const;
    // The current text of an INI key, as it would be saved.
    QString text(const QString& key) const;

Q_SIGNALS:
    // The key check has shown its answer.
    void speechKeyCheckFinished();

private:
    QWidget* buildPage(SettingsTab tab);
    void addProblemRow(QWidget* page, const SettingKey& key, QWidget* field);
    void addLanguageList(QFormLayout* form, const SettingKey& key, QLineEdit* line);
    void addSpeechKeyCheck(QFormLayout* form);
    void addKeyNotes(QFormLayout* form, const QList<QLineEdit*>& keyEdits);
    void loadValues();
    void revalidate();
    void startSpeechKeyCheck();
    void showSpeechKeyCheck(const SpeechKeyCheck& result);

    QString m_path;
    Recognitions& m_recognitions;
    bool m_keyringAvailable = false;
    QMap<QString, QString> m_fileTexts; // what the file held when opened
    QMap<QString, QWidget*> m_editors;
    QMap<QString, QLabel*> m_problems;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_checkButton = nullptr;
    QLabel* m_checkResult = nullptr;
    QLabel* m_keyringNote = nullptr;
    LanguageList* m_languageList = nullptr;
    Settings m_saved;
    std::jthread m_check;
};

} // namespace quillory
