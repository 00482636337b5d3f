/*
 * Parses "X,Y,W,H" into a device-pixel rectangle. It rejects malformed fields and zero sides, and,
 * when a desktop size is given, rectangles extending past it. Each failure writes a message that
 * ends with the desktop size when known.
 */
#include "region.h"

#include "error.h"

#include <QList>

#include <array>

namespace quillory {

namespace {

// "；桌面大小为 WxH 像素", or nothing when the size is not known.
QString desktopText(std::optional<QSize> size)
{
    if (!size)
        return {};
    return QStringLiteral("；桌面大小为 %1x%2 像素").arg(size->width()).arg(size->height());
}

// A non-negative decimal integer; the bound keeps the sums below in range.
std::optional<qint64> parseNumber(QStringView text)
{
    // At most 12 digits, so each value is below 10^12, and sums such as x + w fit easily in
    // qint64. Signs, inner spaces and other characters fail the digit check.
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

std::optional<QRect> parseRegion(QStringView text, std::optional<QSize> desktopSize,
                                 QString* problem)
{
    // Writes the message only when the caller asked for one.
    const auto fail = [&](const QString& why) -> std::optional<QRect> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QList<QStringView> fields = text.split(QLatin1Char(','));
    std::array<qint64, 4> v{};
    // A count other than four, as in "0,0,800", fails before any field is parsed.
    bool wellFormed = fields.size() == 4;
    for (int i = 0; wellFormed && i < 4; ++i) {
        // Spaces around a field are allowed, as in "0, 0, 800, 600".
        const auto number = parseNumber(fields[i].trimmed());
        wellFormed = number.has_value();
        if (number)
            v[i] = *number;
    }
    if (!wellFormed)
        return fail(QStringLiteral("--region 应为四个非负整数 X,Y,W,H（设备像素），"
                                   "例如 0,0,800,600，而不是“%1”%2")
                        .arg(visibleText(text), desktopText(desktopSize)));
    const auto [x, y, w, h] = v;
    if (w == 0 || h == 0)
        return fail(QStringLiteral("--region 的宽和高不能为 0（%1,%2,%3,%4）%5")
                        .arg(x)
                        .arg(y)
                        .arg(w)
                        .arg(h)
                        .arg(desktopText(desktopSize)));
    // For a 1920x1080 desktop, 920,0,1000,1080 passes exactly, but 1000,0,1000,10 fails because
    // 2000 > 1920. Without a size, only the zero check applies.
    if (desktopSize && (x + w > desktopSize->width() || y + h > desktopSize->height()))
        return fail(QStringLiteral("--region %1,%2,%3,%4 超出了桌面：桌面大小为 %5x%6 像素，"
                                   "区域须在 0,0 到 %5,%6 之内")
                        .arg(x)
                        .arg(y)
                        .arg(w)
                        .arg(h)
                        .arg(desktopSize->width())
                        .arg(desktopSize->height()));
    return QRect(int(x), int(y), int(w), int(h));
}

} // namespace quillory
