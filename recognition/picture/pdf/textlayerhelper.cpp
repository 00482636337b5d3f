// quillory_pdftext: reads the text layers of one PDF for the pdf part, in a
// process the part can end when a page runs too long (see
// textlayerprotocol.h). Its memory is limited here, so that a page that wants
// more ends it instead of the machine's memory.
#include "picture/pdf/textlayerprotocol.h"

#include <QByteArray>
#include <QIODevice>
#include <QRectF>
#include <poppler-qt6.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace quillory;

qint64 g_memoryBytes = 0;

// The PDF, read at offsets of its own: the descriptor is shared with the
// part, whose position it must not move.
class DescriptorDevice : public QIODevice
{
public:
    explicit DescriptorDevice(int descriptor) : m_descriptor(descriptor) {}
    bool isSequential() const override { return false; }
    qint64 size() const override
    {
        struct stat info = {};
        return ::fstat(m_descriptor, &info) == 0 ? qint64(info.st_size) : 0;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        for (;;) {
            const ssize_t got = ::pread(m_descriptor, data, size_t(maxSize), off_t(pos()));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int m_descriptor;
};

// The data this process holds now, in bytes (VmData).
qint64 dataBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmData:", 0) == 0)
            return std::atoll(line.c_str() + 7) * 1024;
    return 0;
}

// Poppler ends the process with abort() when an allocation fails: one that
// came after using much of the limit is told as the memory's; any other stays
// an abort (a damaged page).
void onAbort(int number)
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    if (qint64(usage.ru_maxrss) * 1024 > g_memoryBytes / 2)
        ::_exit(kTextLayerOutOfMemory);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void ignorePopplerMessage(const QString&, const QVariant&) {}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return kTextLayerUnreadable;
    // Gone with the thread that started it, whatever becomes of that.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (qint64(::getppid()) != std::atoll(argv[2]))
        return kTextLayerUnreadable;
    std::signal(SIGINT, SIG_IGN);

    g_memoryBytes = std::atoll(argv[1]);
    const rlim_t limit = rlim_t(dataBytes() + g_memoryBytes);
    const rlimit data = {limit, limit};
    ::setrlimit(RLIMIT_DATA, &data);
    std::signal(SIGABRT, onAbort);

    Poppler::setDebugErrorFunction(ignorePopplerMessage, {});
    DescriptorDevice device(kTextLayerPdfDescriptor);
    if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return kTextLayerUnreadable;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&device);
    if (!document || document->isLocked())
        return kTextLayerUnreadable;

    char line[32];
    while (std::fgets(line, sizeof line, stdin)) {
        const int index = std::atoi(line);
        try {
            const std::unique_ptr<Poppler::Page> page =
                index >= 0 && index < document->numPages() ? document->page(index) : nullptr;
            if (!page) {
                std::fputs("-1\n", stdout);
            } else {
                const QByteArray text = page->text(QRectF()).toUtf8();
                std::fprintf(stdout, "%lld\n", static_cast<long long>(text.size()));
                std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            }
        } catch (const std::bad_alloc&) {
            return kTextLayerOutOfMemory;
        }
        if (std::fflush(stdout) != 0)
            return 0;
    }
    return 0;
}
