/*
 * Makes repeatable test data and sets up the options and folder for a benchmark. Buffers are
 * filled with word-like text or with random bytes from a Random the caller passes in, and the
 * small tree writes such buffers to disk from a fixed seed. Options carries the settings: parsing
 * fills it, and the folder step then stores in it the path it created. File and temporary folder
 * errors end the process rather than being returned.
 */
#include "BenchData.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace benchdata {

namespace fs = std::filesystem;

const char* const kWords[] = {"archive", "entry", "header", "volume", "deflate", "folder", "comment", "central",
                              "directory", "record", "the", "of", "and", "a", "to", "in", "is", "for", "with",
                              "data", "size", "time", "name", "file", "block", "stream", "password", "checksum"};

void fillText(std::string& out, std::size_t size, Random& random)
{
    out.clear();
    while (out.size() < size) {
        out += kWords[random.next() % (sizeof kWords / sizeof *kWords)];
        uint64_t r = random.next();
        // For example, 91 ends a sentence, 14 gives a comma, and 97 gives a space followed by the
        // digits 97.
        out += r % 13 == 0 ? ".\n" : r % 7 == 0 ? ", " : " ";
        if (r % 97 == 0)
            out += std::to_string(r % 100000);
    }
    out.resize(size);
}

void fillRandom(std::string& out, std::size_t size, Random& random)
{
    // Rounded up so that whole 8-byte draws fit: 13 becomes 16, takes two draws and is cut back to
    // 13.
    out.resize((size + 7) & ~std::size_t(7));
    for (std::size_t i = 0; i < out.size(); i += 8) {
        uint64_t v = random.next();
        std::memcpy(&out[i], &v, 8);
    }
    out.resize(size);
}

void writeWhole(const std::string& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered data may fail to reach the disk only then.
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void makeSmallTree(const std::string& root, int count)
{
    Random random(1);
    std::string data;
    for (int i = 0; i < count; ++i) {
        // 100 and 7 share no factor, so the files spread over 700 folders before one repeats: file
        // 705 goes to d5/s5.
        std::string folder = root + "/d" + std::to_string(i % 100) + "/s" + std::to_string(i % 7);
        fs::create_directories(folder);
        std::size_t size = 200 + random.next() % 16000;
        if (random.next() % 4)
            fillText(data, size, random);
        else
            fillRandom(data, size, random);
        writeWhole(folder + "/f" + std::to_string(i) + (data.size() % 2 ? ".txt" : ".dat"), data);
    }
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps past the value it reads. A missing value gives an empty string, which the numeric
        // options turn into 0 and then raise to their minimum.
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--dir") {
            options.dir = value();
        } else if (a == "--small") {
            options.small = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--big-mib") {
            options.bigMiB = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--repeat") {
            options.repeat = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--entries") {
            options.entries = std::max(2, std::atoi(value().c_str()));
        } else if (a == "--keep") {
            options.keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--small N] [--big-mib M] [--repeat R] [--keep] [--entries E]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

// Answers true only if it made a new temporary folder, and false if the caller named one.
bool makeWorkFolder(Options& options, const char* program)
{
    if (!options.dir.empty()) {
        fs::create_directories(options.dir);
        return false;
    }
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + program + "-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    options.dir = templ;
    return true;
}

}  // namespace benchdata
