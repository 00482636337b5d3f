// Pictures as people have them reach the cloud within its limits and upright.
#include "error.h"
#include "picture/picturerecognition.h"
#include "session.h"
#include "support/fixtures.h"
#include "support/loopbackserver.h"
#include "support/recordingeffects.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillory;
using namespace quillory::test;

namespace {

constexpr qint64 kMaxBase64 = 4 * 1024 * 1024;
const QByteArray kWords = R"({"words_result":[{"words":"A"}]})";

// White with a red top-left quarter: any turn or mirror moves the red.
QImage markedPicture(int width, int height, bool noisy = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (noisy) {
        QRandomGenerator random(1);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = random.generate() | 0xff000000;
        }
    }
    QPainter(&image).fillRect(0, 0, (width + 1) / 2, (height + 1) / 2, Qt::red);
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
    return bytes;
}

// A JPEG whose EXIF orientation says "turn 90° clockwise to show": the stored
// picture is the upright one turned the other way.
QByteArray jpegTurnedByExif(const QImage& upright)
{
    QByteArray jpeg = encoded(upright.transformed(QTransform().rotate(-90)), "jpeg", 95);
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2a\0\0\0\x08", 8);       // big-endian TIFF header, first IFD at 8
    exif += QByteArray("\0\x01", 2);                   // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, one value
    exif += QByteArray("\0\x06\0\0", 4);               // 6: turn 90° clockwise
    exif += QByteArray("\0\0\0\0", 4);                 // no next IFD
    QByteArray segment("\xff\xe1", 2);
    const int length = int(exif.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += exif;
    return jpeg.insert(2, segment); // right after the start-of-image marker
}

// A GIF of two frames, the marked picture and then all blue, written by hand
// (Qt reads GIF but does not write it): its pixels as LZW codes with a clear
// code before every second one, so the codes never grow past three bits.
QByteArray twoFrameGif(int width, int height)
{
    QByteArray gif("GIF89a");
    auto word = [&](int value) {
        gif += char(value & 0xff);
        gif += char(value >> 8);
    };
    word(width);
    word(height);
    gif += QByteArray("\xf1\0\0", 3);                            // a global table of four colours
    gif += QByteArray("\xff\xff\xff\xff\0\0\0\0\xff\0\0\0", 12); // white, red, blue, black
    auto frame = [&](auto colourAt) {
        gif += QByteArray("\x21\xf9\x04\0\x0a\0\0\0", 8); // shown for 0.1 s
        gif += char(0x2c);
        word(0);
        word(0);
        word(width);
        word(height);
        gif += char(0);
        gif += char(2); // codes 0-3 colours, 4 clear, 5 end
        QByteArray data;
        quint32 pending = 0;
        int bits = 0;
        auto put = [&](quint32 code) {
            pending |= code << bits;
            for (bits += 3; bits >= 8; bits -= 8, pending >>= 8)
                data += char(pending & 0xff);
        };
        int count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, ++count) {
                if (count % 2 == 0)
                    put(4);
                put(colourAt(x, y));
            }
        }
        put(5);
        if (bits > 0)
            data += char(pending & 0xff);
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif += char(block.size());
            gif += block;
        }
        gif += char(0);
    };
    frame([&](int x, int y) { return x < (width + 1) / 2 && y < (height + 1) / 2 ? 1u : 0u; });
    frame([](int, int) { return 2u; });
    gif += char(0x3b);
    return gif;
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

class PictureFileTest : public ::testing::Test
{
protected:
    PictureFileTest()
        : m_settings(loopbackSettings(m_ocr.baseUrl(), m_ocr.baseUrl(), {}, m_ocr.baseUrl()))
    {
    }

    // The picture as it arrived at the OCR service.
    QByteArray send(const QString& name, const QByteArray& file)
    {
        const QString path = writeFile(m_dir, name, file);
        m_ocr.enqueue(CannedReply::http(200, kWords));
        RecordingEffects effects;
        Session session(m_settings);
        effects.recognize(session, {RecognitionKind::Picture, path}, m_settings);
        EXPECT_EQ(effects.text, QStringLiteral("A"));
        const auto requests = m_ocr.requests();
        if (requests.empty())
            return {};
        const QByteArray body = requests.back().body;
        EXPECT_TRUE(body.startsWith("image="));
        const QByteArray base64 = QByteArray::fromPercentEncoding(body.mid(6));
        EXPECT_LE(base64.size(), kMaxBase64);
        return QByteArray::fromBase64(base64);
    }

    QTemporaryDir m_dir;
    LoopbackServer m_ocr;
    Settings m_settings;
};

TEST_F(PictureFileTest, PicturesTheCloudTakesAsTheyAreArriveByteForByte)
{
    const QImage picture = markedPicture(300, 200);
    for (const char* format : {"png", "jpeg", "bmp"}) {
        SCOPED_TRACE(format);
        const QByteArray file = encoded(picture, format);
        EXPECT_EQ(send(QStringLiteral("picture.") + QLatin1String(format), file), file);
    }
}

TEST_F(PictureFileTest, OtherPicturesArriveUprightWithinTheLimits)
{
    const struct
    {
        const char* name;
        QByteArray file;
        QSize arrives;
        QByteArray format;
    } cases[] = {
        {"JPEG turned by EXIF", jpegTurnedByExif(markedPicture(300, 200)), {300, 200}, "png"},
        {"6000 x 4000 PNG", encoded(markedPicture(6000, 4000), "png"), {4096, 2731}, "png"},
        {"10 x 10 PNG", encoded(markedPicture(10, 10), "png"), {15, 15}, "png"},
        {"WebP", encoded(markedPicture(300, 200), "webp", 100), {300, 200}, "png"},
        {"TIFF", encoded(markedPicture(300, 200), "tiff"), {300, 200}, "png"},
        {"GIF: its first frame", twoFrameGif(40, 30), {40, 30}, "png"},
        // Too large as PNG in both forms: JPEG at a quality that fits.
        {"noisy PNG", encoded(markedPicture(1800, 1800, true), "png"), {1800, 1800}, "jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray arrived = send(QStringLiteral("picture"), c.file);
        QBuffer buffer;
        buffer.setData(arrived);
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), c.format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.arrives);
        const int w = image.width(), h = image.height();
        EXPECT_TRUE(isRed(image.pixel(w / 4, h / 4)));
        EXPECT_FALSE(isRed(image.pixel(3 * w / 4, h / 4)));
        EXPECT_FALSE(isRed(image.pixel(w / 4, 3 * h / 4)));
    }
}

TEST_F(PictureFileTest, AFileNoReaderKnowsGoesAsItIsAndAnEndlessOneIsRefused)
{
    const QByteArray file("not a picture at all");
    EXPECT_EQ(send(QStringLiteral("picture.png"), file), file);

    RecordingEffects effects;
    Session session(m_settings);
    effects.recognize(session, {RecognitionKind::Picture, QStringLiteral("/dev/zero")}, m_settings);
    ASSERT_EQ(effects.reports.size(), 1) << "an endless device was read";
    EXPECT_TRUE(effects.reports[0].contains(QStringLiteral("设备")))
        << qPrintable(effects.reports[0]);
    EXPECT_EQ(m_ocr.requests().size(), 1u);
}

} // namespace
