// Tells when the clipboard gets new text, for bench/capture-window.sh: prints
// "ready" once it listens, then "SECONDS TEXT-LENGTH" (the system clock, as
// `date +%s.%N` gives it) each time the clipboard's text changes.
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard] {
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        const QString text = clipboard->text();
        if (text.isEmpty())
            return;
        std::printf("%lld.%03lld %lld\n", ms / 1000, ms % 1000, qlonglong(text.size()));
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
