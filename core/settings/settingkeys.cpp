/*
 * Holds the table of every setting in the dialog's order and checks text typed for a setting,
 * giving either an empty text for a good value or a message a person can read. findSettingKey
 * looks a row up by its "section/name" key. normalizedSetting trims the text and drops a base's
 * final "/". checkSetting picks a check by the row's kind. Base values are normalized before they
 * are matched, so the check sees the text as it would be stored.
 */
#include "settings/settingkeys.h"

#include <QRegularExpression>
#include <QStringList>

namespace quillory {

namespace {

// Every row; the dialog builds its rows in this order.
// clang-format off
const SettingKey* const kAll[] = {
    &keys::pictureEngine,   &keys::localLanguages,  &keys::pictureLayout,  &keys::keepLines,
    &keys::pictureCodes,    &keys::pdfText,         &keys::maxCloudPages,
    &keys::speechLanguage,
    &keys::pcmRate,         &keys::maxPieceSeconds, &keys::parallel,
    &keys::listenDevice,
    &keys::captureMethod,
    &keys::speechApiKey,
    &keys::speechSecretKey, &keys::cloudAccessKey,  &keys::cloudSecretKey, &keys::speechTokenBase,
    &keys::speechBase,      &keys::signingBase,     &keys::ocrBase,        &keys::caFile,
    &keys::connectTimeout,  &keys::idleTimeout,     &keys::dataDir,        &keys::modelsDir,
    &keys::cueSeconds,      &keys::cueChars,
};
// clang-format on

bool hasControlCharacter(const QString& value)
{
    // Code points below 0x20 and DEL (0x7F) count, so tabs and newlines are refused as well:
    // "a\tb" gives true.
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

QString baseProblem(const SettingKey& key, const QString& text)
{
    const QString value = normalizedSetting(key, text);
    static const QRegularExpression form(
        QStringLiteral(R"(^https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:([0-9]{1,5}))?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(value);
    if (match.hasMatch() && !hasControlCharacter(value) &&
        (!match.hasCaptured(3) ||
         (match.captured(3).toInt() >= 1 && match.captured(3).toInt() <= 65535)))
        return {};
    return QStringLiteral("设置 [endpoints] %1 的值“%2”无效：应为 http://主机[:端口] 或 "
                          "https://主机[:端口]（端口 1–65535），不带路径。")
        .arg(QLatin1String(key.name), value);
}

QString heading(const SettingKey& key)
{
    // This is the prefix of every message except a base's, for example "设置 [network] ca_file".
    return QStringLiteral("设置 [%1] %2").arg(QLatin1String(key.section), QLatin1String(key.name));
}

} // namespace

QString SettingKey::key() const
{
    // QSettings uses this form as a key, and findSettingKey compares against it.
    return QLatin1String(section) + u'/' + QLatin1String(name);
}

QString SettingKey::objectName() const
{
    return QLatin1String(section) + u'_' + QLatin1String(name);
}

std::span<const SettingKey* const> allSettingKeys()
{
    return kAll;
}

const SettingKey* findSettingKey(QStringView key)
{
    // Linear search with an exact, case-sensitive comparison: "Speech/language" is not found.
    for (const SettingKey* row : kAll)
        if (key == row->key())
            return row;
    return nullptr;
}

QString normalizedSetting(const SettingKey& key, const QString& text)
{
    QString value = text.trimmed();
    if ((key.kind == SettingKind::Base || key.kind == SettingKind::OptionalBase) &&
        value.endsWith(u'/'))
        value.chop(1);
    return value;
}

QString checkSetting(const SettingKey& key, const QString& text)
{
    switch (key.kind) {
    case SettingKind::OptionalBase:
        // An empty or blank optional base is good; any other text falls through to the same check
        // as a required base.
        if (text.trimmed().isEmpty())
            return {};
        [[fallthrough]];
    case SettingKind::Base:
        return baseProblem(key, text);
    case SettingKind::Secret:
        // Secrets are not trimmed, so only control characters are refused here; blanks around a
        // key are allowed.
        if (hasControlCharacter(text))
            return heading(key) + QStringLiteral(" 含有控制字符（如换行），请重新填写。");
        return {};
    case SettingKind::Path:
    case SettingKind::Name:
        if (hasControlCharacter(text))
            return heading(key) + QStringLiteral(" 含有控制字符。");
        return {};
    case SettingKind::Number:
    case SettingKind::AutoNumber: {
        const bool automatic = key.kind == SettingKind::AutoNumber;
        bool ok = false;
        // The number is read from trimmed text, but the message shows the text as typed. For
        // parallel (1 to 8), "3" passes and "9" fails. For cue_chars, "" and "0" also pass even
        // though 8 is its low bound.
        const long number = text.trimmed().toLong(&ok);
        if ((ok && number >= key.low && number <= key.high) ||
            (automatic && (text.trimmed().isEmpty() || (ok && number == 0))))
            return {};
        return heading(key) +
               QStringLiteral(" 的值“%1”无效：应为 %2 到 %3 之间的整数%4%5。")
                   .arg(text)
                   .arg(key.low)
                   .arg(key.high)
                   .arg(QString::fromUtf8(key.unit),
                        automatic ? QStringLiteral("，或留空、0（随文字而定）") : QString());
    }
    case SettingKind::Toggle:
    case SettingKind::Choice: {
        QStringList values;
        // A toggle accepts "true" and "false" plus any listed choices. The comparison is exact
        // after trimming, so "True" is refused.
        if (key.kind == SettingKind::Toggle)
            values << QStringLiteral("true") << QStringLiteral("false");
        for (const SettingChoice& choice : key.choices)
            values << QLatin1String(choice.value);
        if (values.contains(text.trimmed()))
            return {};
        return heading(key) + QStringLiteral(" 的值“%1”无效：应为 %2 之一。")
                                  .arg(text, values.join(QStringLiteral("、")));
    }
    case SettingKind::LanguageList: {
        // The value must be one or more names of letters, digits and "_", joined by single "+"
        // signs. "chi_sim+eng" passes; "chi_sim++eng", "+eng" and "" fail.
        static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]+(\\+[A-Za-z0-9_]+)*$"));
        if (form.match(text.trimmed()).hasMatch())
            return {};
        return heading(key) + QStringLiteral(" 的值“%1”无效：应为以“+”连接的语言名，"
                                             "如 chi_sim+eng。")
                                  .arg(text);
    }
    }
    // Only reached for a kind outside the cases above, which counts as good.
    return {};
}

QString checkSetting(const QString& key, const QString& text)
{
    const SettingKey* row = findSettingKey(key);
    // A key that is not in the table gives an empty text, so it is treated as good.
    return row ? checkSetting(*row, text) : QString();
}

} // namespace quillory
