// Extracts ZIP archives of two hostile shapes through the models, as the
// archive window does (a document opened on the archive, the whole tree
// extracted on a worker thread), and the same archives with unzip:
//
//   deep  one file below N folders ("d/d/.../f.txt"), N = 1,500, 3,000, 6,000;
//   flat  N small files in one folder, N = 100,000 and 1,000,000.
//
// Work must grow linearly with N: the time per level or entry stays flat.
// Paths deeper than 1,024 levels are refused for their entry (a warning),
// while unzip makes as many levels as it can.
//
//   bench_extract_shapes [--dir FOLDER] [--deep N...] [--flat N...]
//   bench_extract_shapes --run ARCHIVE DESTINATION   (one extraction; prints
//                                                     open s, extract s, peak KiB)

#include "../BenchZipWriter.h"
#include "HCDocument.h"
#include "HCModelNotifications.h"
#include "HCTreeModel.h"
#include "../BenchWorker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

long peakKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    if (status)
        std::fclose(status);
    return kib;
}

int runOne(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QString archive = QString::fromLocal8Bit(argv[2]);
    const QString destination = QString::fromLocal8Bit(argv[3]);
    (void)argc;
    QElapsedTimer timer;
    timer.start();
    HCDocument document;
    document.setFileName(archive);
    document.setFileType(HCZipArchiveType);
    if (!document.readFromFile(archive, HCZipArchiveType)) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    const double opened = timer.nsecsElapsed() / 1e9;
    timer.restart();
    HCTreeModel* tree = document.treeModel();
    runOnWorker([&] { tree->extractNodesToDestination(tree->root()->children(), destination); });
    QCoreApplication::processEvents();
    std::printf("%.3f %.3f %ld\n", opened, timer.nsecsElapsed() / 1e9, peakKiB());
    return 0;
}

std::string quoted(const std::string& path);

// rm walks below the path limit; the library's remove_all does not, and
// unzip leaves trees deeper than that.
void removeTree(const std::string& path)
{
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", path.c_str());
}

double seconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed (not counted as an error): %s\n", command.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

void measure(const std::string& self, const std::string& dir, const std::string& shape, long n,
             const std::string& archive, double perUnit)
{
    const std::string ours = dir + "/out-ours";
    const std::string peer = dir + "/out-unzip";
    removeTree(ours);
    removeTree(peer);
    fs::create_directories(ours);
    fs::create_directories(peer);
    double opened = 0, extracted = 0;
    long peak = 0;
    const std::string command = quoted(self) + " --run " + quoted(archive) + " " + quoted(ours);
    FILE* out = ::popen(command.c_str(), "r");
    if (!out || std::fscanf(out, "%lf %lf %ld", &opened, &extracted, &peak) != 3)
        std::fprintf(stderr, "the run of %s failed\n", archive.c_str());
    if (out)
        ::pclose(out);
    const double unzip = seconds("unzip -qq -o " + quoted(archive) + " -d " + quoted(peer) + " >/dev/null 2>&1");
    std::printf("| %s | %ld | %.2f s | %.2f s | %.2f us | %.1f MiB | %.2f s |\n", shape.c_str(), n, opened, extracted,
                (opened + extracted) * 1e6 / perUnit, peak / 1024.0, unzip);
    std::fflush(stdout);
    removeTree(ours);
    removeTree(peer);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0)
        return runOne(argc, argv);
    std::string dir;
    std::vector<long> deep, flat;
    std::vector<long>* list = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--deep") == 0)
            list = &deep;
        else if (std::strcmp(argv[i], "--flat") == 0)
            list = &flat;
        else if (list && std::atol(argv[i]) > 0)
            list->push_back(std::atol(argv[i]));
        else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--deep N...] [--flat N...]\n", argv[0]);
            return 2;
        }
    }
    if (deep.empty() && flat.empty()) {
        deep = {1500, 3000, 6000};
        flat = {100000, 1000000};
    }
    bool made = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_extract_shapes";
        made = true;
    }
    fs::create_directories(dir);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::printf("| shape | N | open | extract | per level or entry | peak | unzip |\n|---|---|---|---|---|---|---|\n");
    for (long levels : deep) {
        const std::string archive = dir + "/deep-" + std::to_string(levels) + ".zip";
        benchzip::ZipWriter writer(archive);
        std::string name;
        for (long i = 0; i < levels; ++i)
            name += "d/";
        writer.add(name + "f.txt", "deep");
        writer.finish();
        measure(self, dir, "deep", levels, archive, double(levels));
        fs::remove(archive);
    }
    for (long count : flat) {
        const std::string archive = dir + "/flat-" + std::to_string(count) + ".zip";
        benchzip::ZipWriter writer(archive);
        char name[32];
        for (long i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "flat/f%07ld", i);
            writer.add(name, "x");
        }
        writer.finish();
        measure(self, dir, "flat", count, archive, double(count));
        fs::remove(archive);
    }
    if (made)
        removeTree(dir);
    return 0;
}
