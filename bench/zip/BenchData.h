#pragma once
// The generated files both ZIP benchmarks run on: deterministic, fast enough
// to write gigabytes, three kinds of content (words, random bytes, mixed).

#include <cstddef>
#include <cstdint>
#include <string>

namespace benchdata {

struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Text of words, punctuation and numbers that compresses as prose does.
void fillText(std::string& out, std::size_t size, Random& random);
void fillRandom(std::string& out, std::size_t size, Random& random);
// Ends the program when the file cannot be written.
void writeWhole(const std::string& path, const std::string& data);
// The options both programs take:
//   [--dir FOLDER] [--small N] [--big-mib M] [--repeat R] [--keep] [--entries E]
struct Options {
    std::string dir;
    int small = 20000;
    int bigMiB = 200;
    int repeat = 3;
    int entries = 100000;  // the many-entry archive of bench_zip_models
    bool keep = false;
};
// False, after printing the usage, when an argument is not one of them.
bool parseOptions(int argc, char** argv, Options& options);
// Without --dir, a fresh folder under TMPDIR named after the program: true
// when it was made here (and is to be removed at the end). Ends the program
// when it cannot be made.
bool makeWorkFolder(Options& options, const char* program);

// Files of 200 bytes to 16 KiB, three in four text, in 100 folders of 7.
void makeSmallTree(const std::string& root, int count);

}  // namespace benchdata
