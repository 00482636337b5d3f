#pragma once

#include <QString>
#include <QTreeWidget>

class QLineEdit;

namespace quillory {

// The languages Tesseract has data for, to tick, bound to the [local]
// languages line whose text stays the stored value: ticking a language adds
// it to the line ("chi_sim+eng"), unticking takes it out, and the ticks
// follow what is typed there. A language the line names without data in the
// folder is listed too, marked, so that nothing stored is hidden. Each row
// shows the language's name and its code. It lists nothing until
// setDataDir names the folder.
class LanguageList : public QTreeWidget
{
    Q_OBJECT

public:
    LanguageList(QLineEdit* line, QWidget* parent = nullptr);

    // Lists the languages of Tesseract's data folder for dataDir ([local]
    // data_dir; empty: the engine's own folder).
    void setDataDir(const QString& dataDir);
    // The codes listed, in their order.
    QStringList codes() const;
    QStringList checkedCodes() const;
    // The row of code, or null.
    QTreeWidgetItem* item(const QString& code) const;

private:
    void fill();
    void fitHeight();
    void tickFromLine();
    void writeLine(QTreeWidgetItem* changed);
    QTreeWidgetItem* addRow(const QString& code, bool installed);

    QLineEdit* m_line;
    QString m_folder;
    QStringList m_installed;
    bool m_updating = false;
};

} // namespace quillory
