#include "BenchData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
        out += r % 13 == 0 ? ".\n" : r % 7 == 0 ? ", " : " ";
        if (r % 97 == 0)
            out += std::to_string(r % 100000);
    }
    out.resize(size);
}

void fillRandom(std::string& out, std::size_t size, Random& random)
{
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

}  // namespace benchdata
