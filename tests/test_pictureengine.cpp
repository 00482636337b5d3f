// Which engine reads a picture, and PP-OCR behind the recognitions' interface.
#include "assembly.h"
#include "partloader.h"
#include "picture/ocrengines.h"
#include "picture/ppocr/ppocr.h"
#include "picture/ppocr/ppocrengine.h"
#include "picture/ppocr/ppocrmodels.h"
#include "support/fixtures.h"
#include "support/guienvironment.h"
#include "support/recordingeffects.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

// Fonts need the GUI application.
[[maybe_unused]] ::testing::Environment* const kGui = quillory::test::addGuiEnvironment();

// The models folder the build produced, fixed when the tests are compiled; the temporary folders
// below link to its files instead of copying them.
const QString kModels = QStringLiteral(QUILLORY_PPOCR_MODELS_DIR);

// A models folder of links to the built models, less the file named missing.
void linkModels(const QTemporaryDir& dir, const QString& missing = {})
{
    // Each file PpOcr::modelFiles names becomes a symbolic link in dir to the built model.
    // ASSERT_TRUE here returns only from this helper, not from the calling test.
    for (const QString& name : PpOcr::modelFiles()) {
        // Leaving one model out is how the tests make PP-OCR's models incomplete; the note or
        // message must then name that file's path in dir.
        if (name == missing)
            continue;
        ASSERT_TRUE(QFile::link(QDir(kModels).filePath(name), dir.filePath(name)));
    }
}

// Settings for one recognition: the engine name as the setting spells it, a plus-joined list of
// Tesseract language codes, and a models folder. With cloudKeys both cloud keys are filled in,
// which is what lets auto go to the cloud.
Settings settingsWith(const QString& engine, const QString& languages, const QString& modelsDir,
                      bool cloudKeys = false)
{
    Settings settings;
    settings.set(keys::pictureEngine, engine);
    settings.set(keys::localLanguages, languages);
    settings.set(keys::modelsDir, modelsDir);
    if (cloudKeys)
        settings.setCredentials({{}, {}, kCloudAccessKey, kCloudSecretKey});
    return settings;
}

// Each row is one combination of settings and the engine resolvePictureEngine must choose. Local
// means PP-OCR for simplified Chinese and English, in either order, or English alone, while all
// its models are there. Other languages or a missing model fall back to Tesseract with a note.
// Auto goes to the cloud only with both keys. An engine named outright is taken as named.
TEST(PictureEngineChoice, FollowsTheSettingAndTheLanguagesAndModelsAtHand)
{
    QTemporaryDir moved;
    // A folder holding every model but det.onnx; the choice has to notice the gap before any
    // engine is built, since its note names movedDet.
    linkModels(moved, QStringLiteral("det.onnx"));
    const QString movedDet = moved.filePath(QStringLiteral("det.onnx"));
    using enum PictureEngineChoice;
    const struct
    {
        const char* engine;
        const char* languages;
        QString modelsDir; // empty: the build's own
        bool cloudKeys;
        PictureEngineChoice expected;
        QString notePart; // empty: no note
    } cases[] = {
        {"auto", "chi_sim+eng", {}, false, PpOcr, {}},
        {"auto", "chi_sim+eng", {}, true, Cloud, {}},
        {"local", "chi_sim+eng", {}, true, PpOcr, {}},
        {"local", "eng+chi_sim", {}, false, PpOcr, {}},
        {"local", "eng", {}, false, PpOcr, {}},
        {"local", "chi_sim+jpn", {}, false, Tesseract, QStringLiteral("chi_sim+jpn")},
        {"local", "chi_tra", {}, false, Tesseract, QStringLiteral("chi_tra")},
        {"local", "chi_sim+eng", moved.path(), false, Tesseract, movedDet},
        {"auto", "chi_sim+eng", moved.path(), false, Tesseract, movedDet},
        {"ppocr", "jpn", moved.path(), false, PpOcr, {}},
        {"tesseract", "chi_sim+eng", {}, false, Tesseract, {}},
        {"cloud", "chi_sim+eng", {}, false, Cloud, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + " " + c.languages + " " + c.modelsDir.toStdString());
        const PictureEngine chosen = resolvePictureEngine(settingsWith(
            QLatin1String(c.engine), QLatin1String(c.languages), c.modelsDir, c.cloudKeys));
        EXPECT_EQ(chosen.engine, c.expected);
        // A fallback's note must name its reason, either the languages as written or the missing
        // model's full path, and Tesseract. It stays on one line because it is also shown in the
        // status while reading.
        if (c.notePart.isEmpty()) {
            EXPECT_EQ(chosen.note, QString());
        } else {
            EXPECT_TRUE(chosen.note.contains(c.notePart)) << chosen.note.toStdString();
            EXPECT_TRUE(chosen.note.contains(QStringLiteral("Tesseract")));
            EXPECT_FALSE(chosen.note.contains(u'\n'));
        }
    }
}

TEST(PictureEngineChoice, FindsTheBuildTreesModelsBesideTheCode)
{
    // installedModelsDir gives the canonical path, so links or relative parts in the build folder
    // still compare equal; a folder set in the argument's third field comes back exactly as
    // written.
    EXPECT_EQ(installedModelsDir(), QDir(kModels).canonicalPath());
    EXPECT_EQ(ppOcrModelsDir({{}, {}, QStringLiteral("/elsewhere")}), QStringLiteral("/elsewhere"));
}

// One Session lives for the whole test, so engines it builds stay in its pool from one recognition
// to the next; enginesMade counts them by name.
class PictureEngineSession : public ::testing::Test
{
protected:
    // The effects of recognising a picture with the settings, in m_session.
    RecordingEffects recognize(const QByteArray& picture, const Settings& settings,
                               RecognitionResult* result = nullptr)
    {
        const QString path = writeFile(m_dir, QStringLiteral("picture.png"), picture);
        RecordingEffects effects;
        // The empty last argument is a stop token no one can trigger, so nothing here can stop a
        // recognition.
        const RecognitionResult got =
            m_session.recognize({RecognitionKind::Picture, path}, settings, effects, {});
        // The session returns the result without showing it; show records its text or message box
        // as the window would.
        effects.show(got);
        if (result)
            *result = got;
        return effects;
    }

    QTemporaryDir m_dir;
    Session m_session{Settings()};
};

TEST_F(PictureEngineSession, PpOcrReadsPicturesAndIsKeptForTheNext)
{
    const QStringList lines = {QStringLiteral("图片识别测试"),
                               QStringLiteral("Quillory reads pictures")};
    const struct
    {
        const char* engine;
        const char* layout;
        QString text;
    } cases[] = {
        {"local", "lines", lines.join(u'\n')},
        {"ppocr", "joined", lines.join(u' ')},
        {"auto", "auto", lines.join(u'\n')},
    };
    // All three engine names reach PP-OCR with these languages and the build's models; the layout
    // decides how the two lines are joined, with auto giving separate lines here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        Settings settings =
            settingsWith(QLatin1String(c.engine), QStringLiteral("chi_sim+eng"), {});
        settings.set(keys::pictureLayout, QLatin1String(c.layout));
        const QByteArray picture = renderedText(lines);
        RecognitionResult result;
        const RecordingEffects effects = recognize(picture, settings, &result);
        EXPECT_EQ(effects.log,
                  QStringList({QStringLiteral("status: 图片识别中..."),
                               QStringLiteral("text: ") + c.text, QStringLiteral("status: 就绪")}));
        // The lines as data: in order, each with its box inside the picture
        // and below the one before, and a confidence.
        // Named as it was asked for: "local" unless the engine was named outright.
        EXPECT_EQ(result.engine, QLatin1String(c.engine) == QLatin1String("ppocr")
                                     ? QStringLiteral("ppocr")
                                     : QStringLiteral("local"));
        ASSERT_EQ(result.pages.size(), 1);
        const ResultPage& page = result.pages[0];
        EXPECT_EQ(page.size, QImage::fromData(picture).size());
        EXPECT_EQ(page.text, c.text);
        ASSERT_EQ(page.lines.size(), 2);
        // Starts above any real box, so the first line's top, at least 0 inside the picture,
        // passes the first comparison.
        int top = -1;
        for (qsizetype i = 0; i < page.lines.size(); ++i) {
            const ResultLine& line = page.lines[i];
            EXPECT_EQ(line.text, lines[i]);
            ASSERT_TRUE(line.box && line.confidence);
            EXPECT_TRUE(QRect(QPoint(), page.size).contains(*line.box)) << i;
            // Each top must lie below the previous bottom, so overlapping boxes or lines out of
            // order fail.
            EXPECT_GT(line.box->top(), top);
            top = line.box->bottom();
            EXPECT_GT(*line.confidence, 0.5);
            EXPECT_LE(*line.confidence, 1.0);
        }
    }
    // Three recognitions, with different engine names and layouts, built one PP-OCR engine: the
    // session reuses it rather than loading the models again.
    EXPECT_EQ(m_session.enginesMade<OcrEngine>(QStringLiteral("ppocr")), 1);
}

// What the window asks for when a capture begins: the engine is loaded into
// the session's pool once, and the capture's recognition reads with it. A
// warm-up that fails says nothing; the recognition tells the failure.
TEST_F(PictureEngineSession, AWarmedUpEngineIsTheOneThatReads)
{
    const Settings settings =
        settingsWith(QStringLiteral("ppocr"), QStringLiteral("chi_sim+eng"), {});
    m_session.warmUpPictures(settings);
    // A second warm-up with the same settings finds the pooled engine and builds nothing.
    m_session.warmUpPictures(settings);
    EXPECT_EQ(m_session.enginesMade<OcrEngine>(QStringLiteral("ppocr")), 1);
    EXPECT_EQ(recognize(renderedText({QStringLiteral("预热")}), settings).text,
              QStringLiteral("预热"));
    EXPECT_EQ(m_session.enginesMade<OcrEngine>(QStringLiteral("ppocr")), 1);

    QTemporaryDir moved;
    linkModels(moved, QStringLiteral("det.onnx"));
    const Settings missing =
        settingsWith(QStringLiteral("ppocr"), QStringLiteral("chi_sim+eng"), moved.path());
    // The missing det.onnx is met here but not reported; the later recognition's message box is
    // what names the file.
    EXPECT_NO_THROW(m_session.warmUpPictures(missing));
    EXPECT_TRUE(recognize(renderedText({QStringLiteral("预热")}), missing)
                    .boxes.join(u' ')
                    .contains(QStringLiteral("det.onnx")));
}

// Every case ends in exactly one message box, the text untouched and the status back at ready.
// Flat and extremely thin pictures give the no-text message; a missing rec.onnx names its path and
// the install script.
TEST_F(PictureEngineSession, BadPicturesAndMissingModelsGiveAMessageInTheBox)
{
    QTemporaryDir moved;
    linkModels(moved, QStringLiteral("rec.onnx"));
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(QColor(200, 40, 40));
    QImage wide(20000, 1, QImage::Format_RGB32);
    wide.fill(Qt::black);
    QImage tall(1, 20000, QImage::Format_RGB32);
    tall.fill(Qt::white);
    const auto png = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        return bytes;
    };
    const QString noWords = QStringLiteral("本地识别失败: OCR完成，但未识别该图片！");
    const struct
    {
        const char* name;
        QByteArray picture;
        QString modelsDir;
        QStringList boxParts;
    } cases[] = {
        {"one colour", png(blank), {}, {noWords}},
        {"1x20000", png(wide), {}, {noWords}},
        {"20000x1", png(tall), {}, {noWords}},
        {"models moved away",
         renderedText({QStringLiteral("模型")}),
         moved.path(),
         {QStringLiteral("本地识别失败: "), moved.filePath(QStringLiteral("rec.onnx")),
          QStringLiteral("bash scripts/install-deps.sh")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingEffects effects =
            recognize(c.picture, settingsWith(QStringLiteral("ppocr"),
                                              QStringLiteral("chi_sim+eng"), c.modelsDir));
        ASSERT_EQ(effects.boxes.size(), 1);
        for (const QString& part : c.boxParts)
            EXPECT_TRUE(effects.boxes[0].contains(part)) << effects.boxes[0].toStdString();
        // The recorded text keeps its starting value, so a failed reading never replaces what the
        // text area held.
        EXPECT_EQ(effects.text, QStringLiteral("(untouched)"));
        EXPECT_EQ(effects.status, QStringLiteral("就绪"));
    }
}

TEST_F(PictureEngineSession, TheFallbackToTesseractIsToldOnce)
{
    QTemporaryDir moved;
    linkModels(moved, QStringLiteral("cls.onnx"));
    const Settings settings =
        settingsWith(QStringLiteral("local"), QStringLiteral("chi_sim+eng"), moved.path());
    const QByteArray picture = renderedText({QStringLiteral("Tesseract reads this")});
    const QString note = resolvePictureEngine(settings).note;
    ASSERT_FALSE(note.isEmpty());

    // In the status while it reads, and as a note of the result.
    const RecordingEffects first = recognize(picture, settings);
    // The first reading with a fallback appends the note to the busy status after one blank, and
    // records it again as the result's note after the text.
    EXPECT_EQ(first.log,
              QStringList({QStringLiteral("status: 图片识别中... ") + note,
                           QStringLiteral("text: Tesseract reads this"),
                           QStringLiteral("note: ") + note, QStringLiteral("status: 就绪")}));
    const RecordingEffects second = recognize(picture, settings);
    // The second reading through the same session shows the busy status alone: the fallback has
    // been told already.
    EXPECT_EQ(second.log.value(0), QStringLiteral("status: 图片识别中..."));
    EXPECT_EQ(second.text, QStringLiteral("Tesseract reads this"));
}

} // namespace
