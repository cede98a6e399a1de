#pragma once
// Helpers shared by the ZIP engine tests: peer tools as oracles and small archive utilities.

#include "TestSupport.h"
#include "ZipArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ziptest {

using halcyon::test::readFile;
using halcyon::test::runCommand;
using halcyon::test::sampleBytes;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

// Runs a Python script with the given arguments; the result's output is its stdout and stderr.
halcyon::test::CommandResult python(const std::string& script, const std::vector<std::string>& args = {});

// The archive comment, then one line per entry, "name|size|crc|packed size|SHA-1 of the packed
// bytes|comment", as Python sees each archive (one Python run for all of them).
std::vector<std::vector<std::string>> pythonListings(const std::vector<std::string>& archives);
std::vector<std::string> pythonListing(const std::string& archive);
// The same facts read through our engine.
std::vector<std::string> engineListing(const std::string& archive);

// One line per entry, "name|size|packed size|method|made by|host|encrypted|descriptor", as
// zipinfo -l shows each entry; the same facts of an open archive read through our engine.
std::vector<std::string> zipinfoListing(const std::string& archive);
std::vector<std::string> engineZipinfoListing(CZipArchive& zip);

// "name|size|crc|packed size|volume" per entry: Python reads the directory of a split archive,
// though not its data; the same facts of an open archive read through our engine.
std::vector<std::string> pythonSplitListing(const std::string& archive);
std::vector<std::string> splitListing(CZipArchive& zip);

// The plain bytes of one entry, read through OpenFile/ReadFile.
std::string readEntry(CZipArchive& zip, ZIP_INDEX_TYPE index, unsigned long block = 4096);

// Little-endian fields of records that tests write or change byte by byte.
void put16(std::string& bytes, std::size_t at, uint32_t value);
void put32(std::string& bytes, std::size_t at, uint32_t value);
void put64(std::string& bytes, std::size_t at, uint64_t value);
uint32_t get32(const std::string& bytes, std::size_t at);
std::string le16(uint32_t value);
std::string le32(uint32_t value);
std::string le64(uint64_t value);

// A stored archive written byte by byte, so that a test may set any field,
// with the positions of its records.
struct RawZip {
    std::string bytes;
    std::vector<std::size_t> locals;
    std::vector<std::size_t> centrals;
    std::size_t directory = 0;
    std::size_t end = 0;

    // Directory offset, size and entry counts of the end record.
    void setEnd(uint64_t count, uint32_t size, uint32_t offset);
};

struct RawEntry {
    std::string name;
    std::string data;
    std::string localExtra = {};
    std::string centralExtra = {};
};

// With zip64, a Zip64 end record and its locator stand before the end record,
// whose counts are 0xFFFF from 65,535 entries on, as writers make them.
RawZip rawZip(const std::vector<RawEntry>& entries, bool zip64 = false);

// With HALCYON_FUZZ_SEEDS set to a folder, keeps the bytes there as zip/NAME,
// a seed of the ZIP fuzz target.
void keepAsSeed(const std::string& name, const std::string& bytes);

// Runs the body and returns the cause of the CZipException it throws, or -1 when it throws none.
int causeOf(const std::function<void()>& body);

bool peerAccepts(const std::vector<std::string>& command);

// A callback that records what the engine reports and stops when told to.
class RecordingCallback : public CZipActionCallback {
public:
    bool Callback(ZIP_SIZE_TYPE progress) override;
    void Init(const char* fileInZip, const char* externalFile) override;
    void CallbackEnd() override { ++m_ends; }

    // Answers false at this call of Callback (counted from 1); 0 never stops.
    int m_stopAt = 0;
    int m_calls = 0;
    int m_ends = 0;
    std::vector<int> m_types;
    std::vector<ZIP_SIZE_TYPE> m_progress;
};

}  // namespace ziptest
