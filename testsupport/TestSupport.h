#pragma once
// Test helpers with no Qt, usable by engine and application tests alike.

#include <cstdint>
#include <string>
#include <vector>

namespace halcyon::test {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// The repository's folder of archives made by other programs
// (testsupport/fixtures). A test that reads a file missing there fails.
std::string fixturesDir();

// Decodes the uuencoded archive `name` of the fixtures' libarchive-tests
// folder (kept there as that project's suite keeps it, "name.uu") into
// `folder` and returns the decoded file's path. Throws std::runtime_error
// when the fixture is missing or its encoding is damaged.
std::string decodedFixture(const std::string& name, const std::string& folder);

// True when an executable of that name is on PATH.
bool haveCommand(const std::string& name);

struct CommandResult {
    int status = -1;     // exit status, or -1 when the program could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs argv[0] from PATH with the given working folder; no shell involved.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& cwd = {});

// Runs a zip command that encrypts `archive` the traditional way until
// `wrong` fails the one-byte key check of every entry: the check passes one
// wrong password in 256 over the header zip draws at random. False when the
// command fails or 64 archives in a row let `wrong` through.
bool makeZipRefusingPassword(const std::vector<std::string>& argv, const std::string& archive, const std::string& wrong,
                             const std::string& cwd = {});

// While it lives, no file of the process may grow beyond `bytes`: a write
// past that fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long m_saved[2];
    void (*m_savedHandler)(int);
};

// What this process has read and written through system calls so far, all
// threads together: tests bound the work a call did by bytes, not by time.
struct IoCounters {
    uint64_t read = 0;
    uint64_t written = 0;
};
IoCounters ioCounters();

// A deadline that only bounds a hang: no working code comes near it, however
// loaded the machine.
constexpr int kHangMs = 120000;

// Where a file holds data, as the file system reports it (SEEK_DATA and
// SEEK_HOLE): sparse files are compared by their holes, never by block
// counts, which also count the file system's own extent blocks.
struct DataStretch {
    uint64_t offset = 0;
    uint64_t length = 0;
};
std::vector<DataStretch> dataStretches(const std::string& path);
// The bytes of the file that lie in its data stretches.
uint64_t dataBytes(const std::string& path);
// True when every hole of `reference` is a hole in `path` as well.
bool keepsHolesOf(const std::string& path, const std::string& reference);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Deterministic bytes: compressible text when compressible, else pseudo-random.
std::string sampleBytes(std::size_t size, uint32_t seed, bool compressible);

// Heap in use, from the allocator's own count: small blocks and mapped ones
// (the sanitizers' allocator keeps a count of its own).
std::size_t heapInUse();

}  // namespace halcyon::test
