#pragma once
// Helpers shared by the tar engine tests: making, listing and extracting archives through the
// engine, and the peers as oracles.

#include "Tar.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tartest {

using halcyon::test::CommandResult;
using halcyon::test::haveCommand;
using halcyon::test::readFile;
using halcyon::test::runCommand;
using halcyon::test::sampleBytes;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

// The peer commands of a filter kind: GNU tar's option and the name's extension.
const char* tarOption(int kind);
const char* extension(int kind);

// Writes an archive of the items (each "disk path" stored under "name") through the engine;
// false with a message on failure.
struct Item {
    std::string disk;
    std::string name;
};
::testing::AssertionResult createArchive(const std::string& archive, int kind, const std::vector<Item>& items,
                                         int level = -1);

// One line per entry as the engine reads it: "path|type|mode|size|link"; the names of the
// entries it read as damaged into *damaged.
std::vector<std::string> engineListing(const std::string& archive, int kind, int* error = nullptr,
                                       std::vector<std::string>* damaged = nullptr);

// Extracts every entry beneath dest; answers the entries that failed, each "path: errno text",
// and the reading error (0 at a clean end) in *error.
std::vector<std::string> extractAll(const std::string& archive, int kind, const std::string& dest, int* error = nullptr);

// The Python to run, and a run of it with a script and arguments.
std::string pythonProgram();
CommandResult python(const std::string& script, const std::vector<std::string>& args = {});

// A recursive listing of a folder, "relative path|type|size|mode|link target|sha1 of content",
// sorted; with owner when asked.
std::vector<std::string> treeListing(const std::string& folder);

std::string sha1Of(const std::string& path);

// A folder "top" in root with files (text, random, empty), folders, a symbolic link, two hard
// links; full adds names and link targets over 100 bytes, a UTF-8 name, ids beyond octal
// fields and a FIFO. The items come parents first, stored under "top/...".
std::vector<Item> makeSourceTree(const std::string& root, bool full);

// Keeps bytes as a seed of the fuzz targets, in the folder HALCYON_FUZZ_SEEDS names (nothing
// when it is not set).
void keepAsSeed(const std::string& name, const std::string& bytes);

// Hand-made blocks: a ustar header (mode 0644) with the 12 bytes of its size field as given, a
// size as octal digits, and bytes padded to whole blocks.
std::string rawHeader(const std::string& name, char type, const std::string& sizeField);
// The header block at the start of the bytes with its checksum made anew.
std::string withChecksum(std::string header);
std::string octalSize(uint64_t size);
std::string blockPadded(std::string data);
// A pax record "LENGTH key=value\n".
std::string paxRecord(const std::string& key, const std::string& value);

// Folder entries' names without their trailing "/", sorted.
std::vector<std::string> sortedNames(std::vector<std::string> names);
// A command's output, a line each.
std::vector<std::string> lines(const std::string& text);

}  // namespace tartest
