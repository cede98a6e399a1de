#pragma once
// A small container format and clients of the tests' own, registered with xadAddClients,
// so listing and extraction run end to end before real formats exist.
//
// Layout: a 4-byte magic ("TCNT", "TSHR" or "TLNG"), then entries, each
//   kind (u8: 'F' file, 'D' folder, 'K' disk, 'E' end), flags (u8), name length (u8), name,
//   size (u64, big-endian), check byte (sum of the header bytes before it), data (size bytes).
// A disk's data is cylinders of 2 sectors of 16 bytes.

#include "XadEngine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xadtest {

inline constexpr uint32_t kContainerId = 9001;
inline constexpr uint32_t kShortId = 9002;
inline constexpr uint32_t kLongId = 9003;
inline constexpr uint32_t kCylinderBytes = 32;

// Entry flags of the container.
inline constexpr uint8_t kEncrypted = 1;
inline constexpr uint8_t kGrouped = 2;
inline constexpr uint8_t kEndOfGroup = 4;
inline constexpr uint8_t kSizeUnknown = 8;
inline constexpr uint8_t kThroughIO = 0x40;  // extracted byte by byte through xadIO

class Container {
public:
    explicit Container(const std::string& magic = "TCNT") : m_bytes(magic) {}
    Container& file(const std::string& name, const std::string& data, uint8_t flags = 0);
    Container& folder(const std::string& name);
    Container& disk(const std::string& data);
    // A header whose size field says more than follows, and one that fails its check.
    Container& lyingFile(const std::string& name, uint64_t size, const std::string& data);
    Container& damaged(const std::string& name);
    Container& end();
    const std::string& bytes() const { return m_bytes; }

private:
    void header(char kind, uint8_t flags, const std::string& name, uint64_t size, bool badCheck);
    std::string m_bytes;
};

// The library base with the test clients registered (once per process).
xadLibraryBase* testBase();

// Sizes handed to each client's recognition, in call order.
struct RecogCall {
    uint32_t id;
    uint64_t size;
};
std::vector<RecogCall>& recogCalls();
int& unArchiveCalls();

// A progress hook that records every call and answers through a function.
struct ProgressCall {
    uint32_t mode;
    uint32_t status;
    int32_t error;
    uint32_t entry;  // number of the file or disk entry, 0 for none
    uint64_t currentSize;
    std::string fileName;
};

class ProgressRecorder {
public:
    ProgressRecorder();
    Hook* hook() { return &m_hook; }
    std::vector<ProgressCall> calls;
    // Answer for a call; by default XPR_CONTINUE. May set newName through the second argument.
    std::function<uint32_t(const xadProgressInfo&, char** newName)> answer;
    std::vector<uint32_t> modes() const;

private:
    static uint32_t entry(Hook* hook, void* object, void* message);
    Hook m_hook;
};

// Lists memory through the test clients; the info must be freed by the caller.
int32_t listMemory(xadArchiveInfo* ai, const std::string& bytes, ProgressRecorder* progress = nullptr);

// Extracts one entry into memory; returns the error and fills out with what was written.
int32_t extractToMemory(xadArchiveInfo* ai, uint32_t entry, std::string& out, uint64_t room,
                        ProgressRecorder* progress = nullptr);

std::vector<std::string> entryNames(const xadArchiveInfo* ai);

// An archive info that frees itself.
class Info {
public:
    Info();
    ~Info();
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;
    xadArchiveInfo* get() const { return m_ai; }
    xadArchiveInfo* operator->() const { return m_ai; }

private:
    xadArchiveInfo* m_ai;
};

}  // namespace xadtest
