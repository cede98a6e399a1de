#pragma once
// Running the hdiutil command as the models do, and building small images
// with peer tools.

#include "TestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace ditest {

using halcyon::test::TempFolder;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A cache folder of its own for the test's attachments.
class Cache {
public:
    Cache();
    ~Cache();
    const std::string& path() const { return m_folder.path(); }
    std::string attachedFolder() const { return m_folder.path() + "/Halcyon/.temp/attached"; }

private:
    TempFolder m_folder;
    std::string m_old;
    bool m_had = false;
};

// Runs the command with the arguments; `input` is fed to its standard input
// and closed (null device when absent).
ToolRun hdiutil(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt);

// A plain run of a peer program; output of both streams.
halcyon::test::CommandResult peer(const std::vector<std::string>& argv, const std::string& cwd = {});

// A small tree: text files, a nested folder, a symbolic link.
void makeSampleTree(const std::string& folder);
// Lists a tree as "path|type|size|mode|target" lines, sorted; links not followed.
std::string describeTree(const std::string& folder, bool withModes = true);
std::string plistString(const std::string& xml, const std::string& key);

// With HALCYON_FUZZ_SEEDS set to a folder, a generated hostile input is
// kept there as `kind`/`name`, a seed for the fuzz target of that kind.
void keepAsSeed(const std::string& kind, const std::string& name, const std::string& bytes);
// The image sealed in an encrypted container under "password", kept as a
// seed of the encrypted container's target.
void keepAsEncryptedSeed(const std::string& name, const std::string& imagePath);

}  // namespace ditest
