#pragma once
// Runs command lines through the adapter and records what its hook receives.

#include "RarExitCode.h"
#include "CommandData.h"
#include "RarHook.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rartest {

struct Listed {
    bool service = false;
    std::string name;
    std::string attributes;
    std::optional<std::string> comment;
    std::string problem;  // why a comment could not be read
    int64_t packed = 0;
    int64_t unpacked = 0;
    int64_t mtime = -1;
    bool directory = false;
    bool encrypted = false;
    bool cut = false;  // its data runs past what is stored
};

struct Event {
    unsigned message = 0;
    unsigned long long p1 = 0;
    std::string text;  // the path of message 4, the name of messages 2 and 6
    rar::CommandData* options = nullptr;  // where an answer to message 2 goes
};

// An answer to password requests: writes the password and sets "-y", as the models do.
int AnswerPassword(const Event& event, const std::string& password);

struct Failure {
    std::string name;
    rar::RarEntryReason reason = rar::RarReasonDamaged;
    std::string detail;
};

struct RunResult {
    rar::RarExitCode code = rar::RarExitSuccess;
    std::vector<Failure> failed;  // message 7, in order
    std::vector<Event> events;  // every message but 3
    std::vector<Listed> listed;
    uint64_t progressBytes = 0;
    bool headersEncrypted = false;
    std::vector<std::string> paths(unsigned message) const;
    std::vector<std::string> failures(rar::RarEntryReason reason) const;  // their names
};

// The answer the hook gives to an event; 0 unless a test says otherwise.
using Answer = std::function<int(const Event&)>;

// argv without the program name, which the runner never reads; `configure` sets what
// a caller sets on the options beyond the command line.
RunResult RunRar(const std::vector<std::string>& args, const Answer& answer = {}, bool withHook = true,
                 const std::function<void(rar::CommandData&)>& configure = {});

std::string Fixture(const std::string& name);  // a missing one fails the test
// Every item below a folder, relative to it, sorted.
std::vector<std::string> ItemsBelow(const std::string& root);

// An item of a RAR 5 archive built in a test: stored data, a CRC-32 for every header.
struct Rar5Item {
    enum class Kind { File, Folder, Symlink, Hardlink, Service, WindowsSymlink, Junction };
    std::string name;
    std::string data;  // a symbolic or hard link's target for links
    Kind kind = Kind::File;
    uint32_t mode = 0644;
    bool wrongCrc = false;  // the data's CRC-32 does not match
    uint64_t declaredSize = 0;  // when set: the size the header gives, with no data written
    bool windowsHost = false;   // made on Windows: attributes, not a mode
    bool blake2 = false;        // a BLAKE2sp hash of the data in place of its CRC-32
    bool solid = false;         // needs the data of the entries before it
    uint64_t claimedSize = 0;   // when set: the size of the file it makes, whatever the data
    bool splitBefore = false;   // continues from the previous volume
    bool splitAfter = false;    // continues in the next volume
};
// The archive around the items: solid, or one volume of a set (0 the first).
struct Rar5Archive {
    bool solid = false;
    int volume = -1;
    bool moreVolumes = false;
};
std::string BuildRar5(const std::vector<Rar5Item>& items, const Rar5Archive& archive = {});
// One RAR 5 header around a body (type, flags, fields): its size and CRC-32 added.
std::string Rar5Header(const std::string& body);

// A RAR 4 archive of one file compressed as RAR 2.0 does (version 20): literals only,
// under a Huffman table of 8-bit codes. With a comment, the main header carries it
// as RAR 1.5-2.x did.
std::string BuildRar20(const std::string& name, const std::string& data, const std::string& comment = {});

// A file of a RAR 1.5 or 2.0 archive: stored data, and a comment in its header when
// one is given.
struct OldRarFile {
    std::string name;
    std::string data;
    std::string comment;
    bool encrypted = false;  // flagged so; the data is left as it is
};
// A RAR 1.5 or 2.0 archive (version 15 or 20) of stored files. A file's comment sits
// in its header after the name, in a comment block of its own, and the header's check
// covers it only up to the end of the name, as those versions wrote it. `locked` sets
// the archive's lock flag.
std::string BuildOldRar(unsigned version, const std::vector<OldRarFile>& files, bool locked = false);

// A RAR 3/4 archive of stored files (version 29); a comment record goes first when
// given, and its data's CRC is wrong when asked.
std::string BuildRar4(const std::vector<std::pair<std::string, std::string>>& files, const std::string& comment = {},
                      bool commentCrcWrong = false);

// A RAR 5 archive with the data of every file encrypted with the password (their
// checksums tweaked, a check value stored) and, when asked, every header as well.
std::string EncryptRar5(const std::string& archive, const std::string& password, bool headers);
// A RAR 4 archive with the data of every file encrypted with the password and, when
// asked, every header as well.
std::string EncryptRar4(const std::string& archive, const std::string& password, bool headers);

}  // namespace rartest

