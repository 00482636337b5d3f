#include "window/languagelist.h"

#include "settings/settingkeys.h"
#include "tessdata.h"
#include "window/languagenames.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>

namespace quillory {

namespace {

// The list is as tall as its rows, within these.
constexpr int kFewestRowsShown = 2;
constexpr int kMostRowsShown = 5;
// Between a language's name and its code.
constexpr int kColumnGap = 12;
const QColor kMissingColour(0xc0, 0, 0);

// The line's languages in their order, as typed (a bad name included, so
// that ticking never drops what the person wrote).
QStringList lineCodes(const QLineEdit* line)
{
    QStringList codes;
    for (const QString& code : line->text().split(u'+', Qt::SkipEmptyParts))
        if (!code.trimmed().isEmpty())
            codes << code.trimmed();
    return codes;
}

bool isCode(const QString& code)
{
    return checkSetting(keys::localLanguages, code).isEmpty();
}

} // namespace

LanguageList::LanguageList(QLineEdit* line, QWidget* parent) : QTreeWidget(parent), m_line(line)
{
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    header()->setStretchLastSection(true);
    connect(m_line, &QLineEdit::textChanged, this, &LanguageList::tickFromLine);
    connect(this, &QTreeWidget::itemChanged, this, &LanguageList::writeLine);
}

void LanguageList::setDataDir(const QString& dataDir)
{
    m_folder = tessdataFolder(dataDir.trimmed());
    fill();
}

void LanguageList::fill()
{
    m_updating = true;
    clear();
    m_installed = tessdataLanguages(m_folder);
    for (const QString& code : std::as_const(m_installed))
        addRow(code, true);
    m_updating = false;
    tickFromLine();
    resizeColumnToContents(0);
    setColumnWidth(0, columnWidth(0) + kColumnGap);
}

void LanguageList::fitHeight()
{
    // A row as the view draws it; before the first, the taller of a line and a tick box.
    const int rowHeight =
        topLevelItemCount() > 0
            ? sizeHintForRow(0)
            : qMax(fontMetrics().height(), style()->pixelMetric(QStyle::PM_IndicatorHeight)) + 2;
    const int rows = qBound(kFewestRowsShown, topLevelItemCount(), kMostRowsShown);
    setFixedHeight(rows * rowHeight + 2 * frameWidth());
}

QTreeWidgetItem* LanguageList::addRow(const QString& code, bool installed)
{
    auto* row = new QTreeWidgetItem(this);
    const QString name = languageName(code);
    row->setText(0, name.isEmpty() ? code : name);
    row->setData(0, Qt::UserRole, code);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    QString shownCode = name.isEmpty() ? QString() : code;
    row->setForeground(1, palette().brush(QPalette::PlaceholderText));
    if (!installed) {
        shownCode = QStringLiteral("%1（没有语言数据）").arg(code);
        row->setForeground(1, kMissingColour);
        row->setToolTip(1, QStringLiteral("文件夹“%1”中没有 %2.traineddata")
                               .arg(QDir::toNativeSeparators(m_folder), code));
    }
    row->setText(1, shownCode);
    return row;
}

void LanguageList::tickFromLine()
{
    if (m_updating)
        return;
    m_updating = true;
    QStringList wanted;
    for (const QString& code : lineCodes(m_line))
        if (isCode(code) && !wanted.contains(code))
            wanted << code;
    // A missing language the line no longer names goes: it was only shown
    // because the line named it.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        const QString code = topLevelItem(i)->data(0, Qt::UserRole).toString();
        if (!m_installed.contains(code) && !wanted.contains(code))
            delete takeTopLevelItem(i);
    }
    for (const QString& code : std::as_const(wanted))
        if (!item(code))
            addRow(code, false);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        const bool ticked = wanted.contains(row->data(0, Qt::UserRole).toString());
        row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    }
    fitHeight();
    m_updating = false;
}

void LanguageList::writeLine(QTreeWidgetItem* changed)
{
    if (m_updating)
        return;
    const QString code = changed->data(0, Qt::UserRole).toString();
    QStringList codes = lineCodes(m_line);
    // The first language is the one Tesseract tries first: a tick adds at the end.
    if (changed->checkState(0) == Qt::Checked) {
        if (!codes.contains(code))
            codes << code;
    } else {
        codes.removeAll(code);
    }
    // The rows are right already; an unticked missing language stays listed
    // until the line changes otherwise, so that it can be ticked again.
    m_updating = true;
    m_line->setText(codes.join(u'+'));
    m_updating = false;
}

QStringList LanguageList::codes() const
{
    QStringList codes;
    for (int i = 0; i < topLevelItemCount(); ++i)
        codes << topLevelItem(i)->data(0, Qt::UserRole).toString();
    return codes;
}

QStringList LanguageList::checkedCodes() const
{
    QStringList codes;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(0) == Qt::Checked)
            codes << topLevelItem(i)->data(0, Qt::UserRole).toString();
    return codes;
}

QTreeWidgetItem* LanguageList::item(const QString& code) const
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, Qt::UserRole).toString() == code)
            return topLevelItem(i);
    return nullptr;
}

} // namespace quillory
