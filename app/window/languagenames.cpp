/*
 * Gives a Tesseract language code a display name. It first looks the code up in a fixed table. For
 * a "_vert" code it names the base code and appends a vertical-text marker. For any other code
 * without an underscore, it asks QLocale for the matching ISO 639-2 or 639-3 language and returns
 * that language's native name. An empty result means no name was found; a caller can then show the
 * code itself.
 */
#include "window/languagenames.h"

#include <QLocale>

namespace quillory {

namespace {

// Both members are narrow string literals; the names are decoded as UTF-8 when returned.
struct NamedLanguage
{
    const char* code;
    const char* name;
};

// Every language Tesseract publishes data for, as the window's readers call it.
constexpr NamedLanguage kNamed[] = {
    {"afr", "南非荷兰语"},
    {"amh", "阿姆哈拉语"},
    {"ara", "阿拉伯语"},
    {"asm", "阿萨姆语"},
    {"aze", "阿塞拜疆语"},
    {"aze_cyrl", "阿塞拜疆语（西里尔字母）"},
    {"bel", "白俄罗斯语"},
    {"ben", "孟加拉语"},
    {"bod", "藏语"},
    {"bos", "波斯尼亚语"},
    {"bre", "布列塔尼语"},
    {"bul", "保加利亚语"},
    {"cat", "加泰罗尼亚语"},
    {"ceb", "宿务语"},
    {"ces", "捷克语"},
    {"chi_sim", "简体中文"},
    {"chi_tra", "繁体中文"},
    {"chr", "切罗基语"},
    {"cos", "科西嘉语"},
    {"cym", "威尔士语"},
    {"dan", "丹麦语"},
    {"deu", "德语"},
    {"deu_latf", "德语（尖角体）"},
    {"div", "迪维希语"},
    {"dzo", "宗卡语"},
    {"ell", "希腊语"},
    {"eng", "英语"},
    {"enm", "中古英语"},
    {"epo", "世界语"},
    {"equ", "数学公式"},
    {"est", "爱沙尼亚语"},
    {"eus", "巴斯克语"},
    {"fao", "法罗语"},
    {"fas", "波斯语"},
    {"fil", "菲律宾语"},
    {"fin", "芬兰语"},
    {"fra", "法语"},
    {"frk", "德语（尖角体）"},
    {"frm", "中古法语"},
    {"fry", "西弗里斯兰语"},
    {"gla", "苏格兰盖尔语"},
    {"gle", "爱尔兰语"},
    {"glg", "加利西亚语"},
    {"grc", "古希腊语"},
    {"guj", "古吉拉特语"},
    {"hat", "海地克里奥尔语"},
    {"heb", "希伯来语"},
    {"hin", "印地语"},
    {"hrv", "克罗地亚语"},
    {"hun", "匈牙利语"},
    {"hye", "亚美尼亚语"},
    {"iku", "因纽特语"},
    {"ind", "印度尼西亚语"},
    {"isl", "冰岛语"},
    {"ita", "意大利语"},
    {"ita_old", "古意大利语"},
    {"jav", "爪哇语"},
    {"jpn", "日语"},
    {"kan", "卡纳达语"},
    {"kat", "格鲁吉亚语"},
    {"kat_old", "古格鲁吉亚语"},
    {"kaz", "哈萨克语"},
    {"khm", "高棉语"},
    {"kir", "吉尔吉斯语"},
    {"kmr", "北库尔德语"},
    {"kor", "韩语"},
    {"lao", "老挝语"},
    {"lat", "拉丁语"},
    {"lav", "拉脱维亚语"},
    {"lit", "立陶宛语"},
    {"ltz", "卢森堡语"},
    {"mal", "马拉雅拉姆语"},
    {"mar", "马拉地语"},
    {"mkd", "马其顿语"},
    {"mlt", "马耳他语"},
    {"mon", "蒙古语"},
    {"mri", "毛利语"},
    {"msa", "马来语"},
    {"mya", "缅甸语"},
    {"nep", "尼泊尔语"},
    {"nld", "荷兰语"},
    {"nor", "挪威语"},
    {"oci", "奥克语"},
    {"ori", "奥里亚语"},
    {"pan", "旁遮普语"},
    {"pol", "波兰语"},
    {"por", "葡萄牙语"},
    {"pus", "普什图语"},
    {"que", "克丘亚语"},
    {"ron", "罗马尼亚语"},
    {"rus", "俄语"},
    {"san", "梵语"},
    {"sin", "僧伽罗语"},
    {"slk", "斯洛伐克语"},
    {"slv", "斯洛文尼亚语"},
    {"snd", "信德语"},
    {"spa", "西班牙语"},
    {"spa_old", "古西班牙语"},
    {"sqi", "阿尔巴尼亚语"},
    {"srp", "塞尔维亚语"},
    {"srp_latn", "塞尔维亚语（拉丁字母）"},
    {"sun", "巽他语"},
    {"swa", "斯瓦希里语"},
    {"swe", "瑞典语"},
    {"syr", "叙利亚语"},
    {"tam", "泰米尔语"},
    {"tat", "鞑靼语"},
    {"tel", "泰卢固语"},
    {"tgk", "塔吉克语"},
    {"tgl", "他加禄语"},
    {"tha", "泰语"},
    {"tir", "提格利尼亚语"},
    {"ton", "汤加语"},
    {"tur", "土耳其语"},
    {"uig", "维吾尔语"},
    {"ukr", "乌克兰语"},
    {"urd", "乌尔都语"},
    {"uzb", "乌兹别克语"},
    {"uzb_cyrl", "乌兹别克语（西里尔字母）"},
    {"vie", "越南语"},
    {"yid", "意第绪语"},
    {"yor", "约鲁巴语"},
};

// Only the first character is raised; the rest of the native name is left as QLocale gives it.
QString capitalised(QString name)
{
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

} // namespace

QString languageName(const QString& code)
{
    // A linear, case-sensitive scan; the table is searched before any suffix handling, so table
    // entries always win.
    for (const NamedLanguage& named : kNamed)
        if (code == QLatin1String(named.code))
            return QString::fromUtf8(named.name);
    // Written top to bottom: the language's name and the way it is set.
    if (code.endsWith(QLatin1String("_vert"))) {
        // chopped(5) removes "_vert", so "jpn_vert" is named from "jpn" plus the marker. If the
        // base code has no name, the result is empty rather than the marker alone.
        const QString name = languageName(code.chopped(5));
        return name.isEmpty() ? name : name + QStringLiteral("（竖排）");
    }
    // Data made since, for a language of ISO 639: its name in its own words.
    if (code.contains(u'_'))
        return {};
    // Both ISO 639 parts are accepted, so three-letter codes from either list can match.
    const QLocale::Language language =
        QLocale::codeToLanguage(code, QLocale::ISO639Part2 | QLocale::ISO639Part3);
    // AnyLanguage means the code was not recognised, and C is not a real language; both give no
    // name.
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    // The name is the language as written in that language, not in the window's language.
    return capitalised(QLocale(language).nativeLanguageName());
}

} // namespace quillory
