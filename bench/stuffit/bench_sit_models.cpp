// The StuffIt models at scale, one run: a classic archive of 100,000 stored
// entries (a tenth with resource forks) opened into the tree (peak and held
// bytes per entry) and extracted through the models, against macunpack -3
// extracting the same archive.
//
//   bench_sit_models [entries]

#include "HCDocument.h"
#include "HCTreeModel.h"
#include "NotificationCenter.h"
#include "../BenchWorker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>

namespace {

void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

uint16_t crcArc(const char* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Files of 100 bytes in folders of 1,000; every tenth with a 64-byte fork.
std::string classicArchive(int entries)
{
    std::string body;
    int top = 0;
    auto header = [](uint8_t method, const std::string& name, const std::string& typeCreator) {
        std::string h(112, '\0');
        h[0] = char(method);
        h[1] = char(method);
        h[2] = char(name.size());
        h.replace(3, name.size(), name);
        h.replace(66, 8, typeCreator);
        put32(h, 76, 3'000'000'000u);
        put32(h, 80, 3'000'000'000u);
        return h;
    };
    auto seal = [](std::string h) {
        put16(h, 110, crcArc(h.data(), 110));
        return h;
    };
    const std::string data(100, 'd');
    const std::string fork(64, 'r');
    for (int i = 0; i < entries; ++i) {
        if (i % 1000 == 0) {
            if (i)
                body += seal(header(33, "", std::string(8, '\0')));
            body += seal(header(32, "Folder " + std::to_string(i / 1000), std::string(8, '\0')));
            ++top;
        }
        const bool withFork = i % 10 == 0;
        std::string h = header(0, "file " + std::to_string(i) + ".txt", "TEXTttxt");
        const std::string& r = withFork ? fork : std::string();
        put32(h, 84, uint32_t(r.size()));
        put32(h, 88, uint32_t(data.size()));
        put32(h, 92, uint32_t(r.size()));
        put32(h, 96, uint32_t(data.size()));
        put16(h, 100, crcArc(r.data(), r.size()));
        put16(h, 102, crcArc(data.data(), data.size()));
        body += seal(h) + r + data;
    }
    body += seal(header(33, "", std::string(8, '\0')));
    std::string head(22, '\0');
    head.replace(0, 4, "SIT!");
    put16(head, 4, uint32_t(top));
    put32(head, 6, uint32_t(22 + body.size()));
    head.replace(10, 4, "rLau");
    head[14] = 1;
    return head + body;
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return 0;
}

size_t heapBytes()
{
    return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
    QTemporaryDir work;
    const QString archive = work.filePath("bench.sit");
    {
        const std::string bytes = classicArchive(entries);
        std::ofstream(archive.toStdString(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    malloc_trim(0);
    const size_t heapBefore = heapBytes();
    const long rssBefore = statusKiB("VmRSS:");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    QElapsedTimer clock;
    clock.start();
    auto document = std::make_unique<HCDocument>();
    document->setFileName(archive);
    document->setFileType(HCStuffItArchiveType);
    if (!document->readFromFile(archive, HCStuffItArchiveType)) {
        std::fprintf(stderr, "the archive did not open\n");
        return 1;
    }
    const double openSeconds = clock.elapsed() / 1000.0;
    const long peakKiB = statusKiB("VmHWM:") - rssBefore;
    malloc_trim(0);
    const size_t held = heapBytes() - heapBefore;
    const qsizetype nodes = document->treeModel()->nodes().size() - 1;

    const QString out = work.filePath("out");
    QDir().mkpath(out);
    clock.restart();
    const QList<VFNodePtr> all = document->treeModel()->root()->children();
    runOnWorker([&] { document->treeModel()->extractNodesToDestination(all, out); });
    const double extractSeconds = clock.elapsed() / 1000.0;

    const QString peer = work.filePath("peer");
    QDir().mkpath(peer);
    QProcess macunpack;
    macunpack.setWorkingDirectory(peer);
    clock.restart();
    macunpack.start("macunpack", {"-3", archive});
    macunpack.waitForFinished(-1);
    const double peerSeconds = clock.elapsed() / 1000.0;
    const bool peerRan = macunpack.exitStatus() == QProcess::NormalExit && macunpack.error() == QProcess::UnknownError;

    std::printf("entries %d, nodes %lld\n", entries, static_cast<long long>(nodes));
    std::printf("open: %.2f s, peak %.0f bytes/entry (resident), held %.0f bytes/entry (heap)\n", openSeconds,
                double(peakKiB) * 1024.0 / entries, double(held) / entries);
    std::printf("extract: %.2f s through the models\n", extractSeconds);
    if (peerRan)
        std::printf("macunpack -3: %.2f s; ratio %.2f\n", peerSeconds, extractSeconds / peerSeconds);
    else
        std::printf("macunpack -3: not run\n");
    return 0;
}
