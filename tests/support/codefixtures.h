#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

namespace quillory::test {

// How a code is drawn: a command of the system that writes it as a PNG on its
// standard output, with the payload on its standard input.
struct CodeCommand
{
    QString program;
    QStringList arguments;
    QByteArray input;
};

// qrencode with options (-s pixels a module, -v version, -l level, -8 bytes).
CodeCommand qrencode(const QStringList& options, const QByteArray& payload);
// zint drawing data in a symbology by its name ("EANX", "CODE128", ...).
CodeCommand zint(const QString& symbology, const QString& data, const QStringList& options = {});

// The code the command draws; a null picture, and the command's complaint in
// problem, when it fails.
QImage drawnCode(const CodeCommand& command, QString* problem = nullptr);

// Lines of Chinese and English text, pixels high, in area of picture, as a
// page or a screenshot shows them. Needs a QGuiApplication for its fonts.
void drawTextLines(QImage& picture, const QRect& area, int pixels);

} // namespace quillory::test
