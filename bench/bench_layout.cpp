// Times the page layout analysis: an A4 page at 300 dpi (two columns of 30
// lines under a title, a ruled table below them) with its picture scanned for
// rules, the same boxes without the picture, a dense page's boxes (four
// columns, a large table), the rule scan alone, and a screenshot (a window's
// list, a table and a paragraph). Run with
// QT_QPA_PLATFORM=offscreen where there is no display.
#include "picture/layout/pagelayout.h"
#include "picture/layout/rulings.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

using namespace quillory;

namespace {

struct Page
{
    QImage picture;
    QList<ResultLine> pieces;
};

// Draws text on the picture and records its box as PP-OCR would give it.
class Writer
{
public:
    Writer(Page& page, int pixels) : m_page(page), m_painter(&page.picture)
    {
        m_font.setFamily(QStringLiteral("Noto Sans CJK SC"));
        m_font.setPixelSize(pixels);
        m_painter.setFont(m_font);
        m_painter.setPen(Qt::black);
    }
    void text(const QString& text, int x, int top)
    {
        const QFontMetrics metrics(m_font);
        m_painter.drawText(x, top + metrics.ascent(), text);
        m_page.pieces.append(
            {text, QRect(x, top, metrics.horizontalAdvance(text), metrics.height()), 0.95});
    }
    QPainter& painter() { return m_painter; }

private:
    Page& m_page;
    QFont m_font;
    QPainter m_painter;
};

const QString kLine = QStringLiteral("这是一行两栏排版的正文文字，用来测量版面分析");

const Page& a4Page()
{
    static const Page page = [] {
        Page page;
        page.picture = QImage(2480, 3508, QImage::Format_RGB32);
        page.picture.fill(Qt::white);
        Writer writer(page, 42);
        writer.text(QStringLiteral("版面分析的基准页：两栏正文与一张表格"), 700, 200);
        for (int i = 0; i < 30; ++i) {
            const int top = 360 + 70 * i;
            // Paragraphs of seven lines, the first indented by two characters.
            const int indent = i % 7 == 0 ? 2 : 0;
            const int cut = i % 7 == 6 ? 12 : int(kLine.size()) - indent;
            writer.text(kLine.left(cut), 200 + 42 * indent, top);
            writer.text(kLine.left(cut), 1300 + 42 * indent, top);
        }
        // A ruled table of 5 rows and 4 columns.
        QPainter& painter = writer.painter();
        painter.setPen(QPen(Qt::black, 3));
        for (int r = 0; r <= 5; ++r)
            painter.drawLine(200, 2600 + 90 * r, 2280, 2600 + 90 * r);
        for (int c = 0; c <= 4; ++c)
            painter.drawLine(200 + 520 * c, 2600, 200 + 520 * c, 3050);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 4; ++c)
                writer.text(QStringLiteral("单元格%1").arg(r * 4 + c), 230 + 520 * c,
                            2620 + 90 * r);
        return page;
    }();
    return page;
}

const Page& screenshot()
{
    static const Page page = [] {
        Page page;
        page.picture = QImage(1920, 1080, QImage::Format_RGB32);
        page.picture.fill(QColor(245, 245, 245));
        Writer writer(page, 18);
        for (int i = 0; i < 30; ++i)
            writer.text(QStringLiteral("文件%1.txt").arg(i), 20, 60 + 32 * i);
        QPainter& painter = writer.painter();
        painter.setPen(QPen(QColor(200, 200, 200), 1));
        for (int r = 0; r <= 8; ++r)
            painter.drawLine(400, 60 + 40 * r, 1200, 60 + 40 * r);
        for (int c = 0; c <= 4; ++c)
            painter.drawLine(400 + 200 * c, 60, 400 + 200 * c, 380);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 4; ++c)
                writer.text(QStringLiteral("值 %1").arg(r * 4 + c), 410 + 200 * c, 70 + 40 * r);
        for (int i = 0; i < 8; ++i)
            writer.text(QStringLiteral("窗口右下方的一段说明文字，分成几行显示在这里"), 400,
                        460 + 28 * i);
        return page;
    }();
    return page;
}

// A newspaper's worth of boxes: four columns of 100 lines and a table of 30
// rows by 8 columns, without a picture.
const Page& densePage()
{
    static const Page page = [] {
        Page page;
        page.picture = QImage(2480, 3508, QImage::Format_RGB32);
        for (int column = 0; column < 4; ++column)
            for (int i = 0; i < 100; ++i)
                page.pieces.append({kLine.left(i % 9 == 8 ? 5 : 16),
                                    QRect(100 + 580 * column, 100 + 24 * i, 520, 20), 0.9});
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 8; ++c)
                page.pieces.append({QStringLiteral("%1").arg(r * 8 + c),
                                    QRect(100 + 280 * c, 2600 + 28 * r, 60, 20), 0.9});
        return page;
    }();
    return page;
}

void layOut(benchmark::State& state, const Page& page, bool withPicture)
{
    const QImage none;
    for (auto _ : state) {
        const PageLayout layout =
            layoutPage(page.pieces, page.picture.size(), LayoutMode::Paragraphs,
                       withPicture ? page.picture : none);
        benchmark::DoNotOptimize(layout.text.constData());
    }
    state.counters["pieces"] = double(page.pieces.size());
}

void BM_LayoutA4Page(benchmark::State& state)
{
    layOut(state, a4Page(), true);
}
BENCHMARK(BM_LayoutA4Page)->Unit(benchmark::kMillisecond);

void BM_LayoutA4PageBoxesOnly(benchmark::State& state)
{
    layOut(state, a4Page(), false);
}
BENCHMARK(BM_LayoutA4PageBoxesOnly)->Unit(benchmark::kMillisecond);

void BM_LayoutDensePageBoxesOnly(benchmark::State& state)
{
    layOut(state, densePage(), false);
}
BENCHMARK(BM_LayoutDensePageBoxesOnly)->Unit(benchmark::kMillisecond);

void BM_RuleScanA4Page(benchmark::State& state)
{
    const QImage& picture = a4Page().picture;
    for (auto _ : state)
        benchmark::DoNotOptimize(layout::findRuledGrids(picture, 60).size());
}
BENCHMARK(BM_RuleScanA4Page)->Unit(benchmark::kMillisecond);

void BM_LayoutScreenshot(benchmark::State& state)
{
    layOut(state, screenshot(), true);
}
BENCHMARK(BM_LayoutScreenshot)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts for the pages' text need the application.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
