#pragma once

#include <QString>
#include <QStringView>
#include <span>

namespace quillory {

// How a setting's text is checked and edited.
enum class SettingKind {
    Base,         // scheme://host[:port] of a service
    OptionalBase, // the same, or empty
    Secret,       // a key: any text without control characters, shown masked
    Path,         // a file or folder: any text without control characters
    Number,       // a whole number within [low, high]
    AutoNumber,   // the same, or empty or 0: a default that follows the content
    Choice,       // one of choices
    LanguageList, // names joined by "+"
    Name,         // a name from a list the program offers, or empty: no control characters
    Toggle,       // true or false, edited with a check box that says label
};

// The settings dialog's pages, in their order; None: kept in the file, with
// no row in the dialog.
enum class SettingsTab { Recognition, Keys, Advanced, None };

struct SettingChoice
{
    const char* value; // as the file holds it
    const char* label; // as the dialog shows it; none: taken from the file, not offered
};

// Everything about one setting, named once: the INI file, the loader and the
// writer, the environment, the settings dialog and the README follow this.
struct SettingKey
{
    const char* section;
    const char* name;
    SettingKind kind;
    const char* defaultText; // as the file would hold it
    SettingsTab tab;
    const char* label; // the dialog's row
    std::span<const SettingChoice> choices = {};
    long low = 0; // Number
    long high = 0;
    const char* unit = "";             // Number: after the range in a message
    const char* envVar = nullptr;      // overrides the file when set
    const char* placeholder = nullptr; // shown in an empty editor

    // "section/name", as QSettings and the dialog's editors know it.
    QString key() const;
    // The dialog editor's objectName: "section_name".
    QString objectName() const;
};

namespace keys {

// In the order of PictureEngineChoice.
inline constexpr SettingChoice kEngineChoices[] = {
    {"auto", "自动（填了云端密钥时用云端）"},
    {"cloud", "云端"},
    {"local", "本机（中英文用 PP-OCR，其他语言用 Tesseract）"},
    {"ppocr", "本机 PP-OCR"},
    {"tesseract", "本机 Tesseract"}};
inline constexpr SettingChoice kKeepLinesChoices[] = {{"false", "各行连成一段"},
                                                      {"true", "保留原有分行"}};
inline constexpr SettingChoice kLanguageChoices[] = {{"mandarin", "普通话"},
                                                     {"english", "英语"},
                                                     {"cantonese", "粤语"},
                                                     {"sichuanese", "四川话"},
                                                     {"farfield", "普通话远场"}};
inline constexpr SettingChoice kPcmRateChoices[] = {{"8000", "8000 Hz"}, {"16000", "16000 Hz"}};
inline constexpr SettingChoice kCaptureMethodChoices[] = {
    {"auto", "自动（Wayland 桌面用截图门户，否则 X11）"}, {"x11", "X11"}, {"portal", "截图门户"}};

using enum SettingKind;
using enum SettingsTab;

// One row a setting: section, name, kind, default, dialog page, label, then
// what its kind needs: choices; low and high and the unit after the range;
// the environment variable that overrides the file; the empty editor's hint.
// clang-format off
inline constexpr SettingKey pictureEngine  {"picture", "engine", Choice, "auto", Recognition, "图片识别引擎", kEngineChoices};
inline constexpr SettingKey localLanguages {"local", "languages", LanguageList, "chi_sim+eng", Recognition, "本机识别的语言", {}, 0, 0, "", nullptr, "chi_sim+eng"};
// In the order of PictureLayout. Auto is the dialog's paragraphs: for the
// cloud it keeps the service's words as they come.
inline constexpr SettingChoice kLayoutChoices[] = {{"auto", "按段落（推荐）"}, {"paragraphs", nullptr}, {"lines", "每行一段"}, {"joined", "连成一段"}};
inline constexpr SettingKey pictureLayout  {"picture", "layout", Choice, "auto", Recognition, "图片文字的排版", kLayoutChoices};
// The older spelling of layout = lines, heeded while layout is auto.
inline constexpr SettingKey keepLines      {"picture", "keep_lines", Choice, "false", None, "图片文字分行", kKeepLinesChoices};
inline constexpr SettingKey speechLanguage {"speech", "language", Choice, "mandarin", Recognition, "语音识别的语言", kLanguageChoices};
inline constexpr SettingKey pcmRate        {"speech", "pcm_rate", Choice, "8000", Recognition, "PCM 录音采样率", kPcmRateChoices};
inline constexpr SettingKey maxPieceSeconds{"speech", "max_piece_seconds", Number, "60", Recognition, "每段最长秒数（0 不切分）", {}, 0, 60, "（秒，0 表示不切分）"};
inline constexpr SettingKey parallel       {"speech", "parallel", Number, "2", Recognition, "同时上传的段数", {}, 1, 8};
inline constexpr SettingKey listenDevice   {"listen", "device", Name, "", Recognition, "听写的录音来源", {}, 0, 0, "", nullptr, "留空：默认的麦克风"};
inline constexpr SettingKey captureMethod  {"capture", "method", Choice, "auto", Recognition, "截图方式", kCaptureMethodChoices};

// Documents and timed text.
inline constexpr SettingChoice kPdfTextChoices[] = {{"true", "用文档自带的文字"}, {"false", "每页都识别"}};
inline constexpr SettingKey pdfText        {"picture", "pdf_text", Choice, "true", Recognition, "PDF 页面中的文字", kPdfTextChoices};
// QR codes and barcodes are read beside the text of every picture.
inline constexpr SettingKey pictureCodes   {"picture", "codes", Toggle, "true", Recognition, "识别二维码和条形码"};
// Pages of one document sent to the cloud without asking; the command line,
// which cannot ask, refuses more.
inline constexpr SettingKey maxCloudPages  {"picture", "max_cloud_pages", Number, "50", Recognition, "文档不经询问发送到云端的最多页数", {}, 1, 100000, "（页）"};
inline constexpr SettingKey cueSeconds     {"speech", "cue_seconds", Number, "7", Recognition, "字幕每条最长秒数", {}, 2, 60, "（秒）"};
inline constexpr SettingKey cueChars       {"speech", "cue_chars", AutoNumber, "", Recognition, "字幕每行最多字数", {}, 8, 80, "（字）", nullptr, "留空：随文字而定（中文每行 16 字，英文 42 个字符）"};

inline constexpr SettingKey speechApiKey   {"credentials", "speech_api_key", Secret, "", Keys, "语音 API Key", {}, 0, 0, "", "QUILLORY_SPEECH_API_KEY"};
inline constexpr SettingKey speechSecretKey{"credentials", "speech_secret_key", Secret, "", Keys, "语音 Secret Key", {}, 0, 0, "", "QUILLORY_SPEECH_SECRET_KEY"};
inline constexpr SettingKey cloudAccessKey {"credentials", "cloud_access_key", Secret, "", Keys, "云端 Access Key", {}, 0, 0, "", "QUILLORY_CLOUD_ACCESS_KEY"};
inline constexpr SettingKey cloudSecretKey {"credentials", "cloud_secret_key", Secret, "", Keys, "云端 Secret Key", {}, 0, 0, "", "QUILLORY_CLOUD_SECRET_KEY"};

inline constexpr SettingKey speechTokenBase{"endpoints", "speech_token", Base, "https://aip.baidubce.com", Advanced, "语音令牌服务"};
inline constexpr SettingKey speechBase     {"endpoints", "speech", Base, "https://vop.baidu.com", Advanced, "语音识别服务"};
inline constexpr SettingKey signingBase    {"endpoints", "signing", OptionalBase, "", Advanced, "签名服务", {}, 0, 0, "", nullptr, "留空：在本机签名"};
inline constexpr SettingKey ocrBase        {"endpoints", "ocr", Base, "https://word.bj.baidubce.com", Advanced, "文字识别服务"};
inline constexpr SettingKey caFile         {"network", "ca_file", Path, "", Advanced, "额外信任的证书（PEM）", {}, 0, 0, "", nullptr, "留空：只用系统的证书"};
inline constexpr SettingKey connectTimeout {"network", "connect_timeout", Number, "15", Advanced, "连接超时（秒）", {}, 1, 3600, "（秒）"};
inline constexpr SettingKey idleTimeout    {"network", "idle_timeout", Number, "60", Advanced, "无数据超时（秒）", {}, 1, 3600, "（秒）"};
inline constexpr SettingKey dataDir        {"local", "data_dir", Path, "", Advanced, "本机识别的语言数据文件夹", {}, 0, 0, "", nullptr, "留空：识别引擎的默认文件夹"};
inline constexpr SettingKey modelsDir      {"local", "models_dir", Path, "", Advanced, "PP-OCR 模型文件夹", {}, 0, 0, "", nullptr, "留空：随程序安装的模型"};
// clang-format on

} // namespace keys

// Every setting, in the dialog's order: page by page, row by row.
std::span<const SettingKey* const> allSettingKeys();
// The row of "section/name", or null.
const SettingKey* findSettingKey(QStringView key);

// The problem with text as a value of key, as a person reads it, or an empty
// text when it is good.
QString checkSetting(const SettingKey& key, const QString& text);
// The same by "section/name"; unknown keys are good.
QString checkSetting(const QString& key, const QString& text);

// The value as it is kept: blanks around it dropped, and a base's final "/".
QString normalizedSetting(const SettingKey& key, const QString& text);

} // namespace quillory
