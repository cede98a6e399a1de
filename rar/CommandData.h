#pragma once
// A command line as the runner receives it, parsed into options.

#include "RAROptions.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace rar {

class CommandData : public RAROptions {
public:
    enum class OverwriteMode { Ask, Always, Never };

    // False when the arguments ask not to read the configuration ("-cfg-").
    static bool IsConfigEnabled(int argc, char** argv);
    // The "switches=" lines of the first ".rarrc" found, then the variable "RAR".
    // Switches this adapter does not carry out are ignored there.
    void ReadConfig();
    void ParseEnvVar();
    // One argument of the command line; argv[0] is never given.
    void ParseArg(const char* arg);
    void ParseDone();

    // An entry name to match as it is, never as a mask, with or without everything
    // below it; for callers that pass names taken from an archive.
    void AddLiteralName(const std::string& name, bool withContents);
    // Whether an entry of that path (as the archive gives it, "/" between folders) is
    // one the command asks for. Without names every entry is.
    bool IsProcessFile(const std::string& path) const;
    bool HasNames() const { return !m_masks.empty() || !m_literalNames.empty(); }

    bool UsageError() const { return m_usageError; }
    const std::string& ArcName() const { return m_arcName; }
    const std::string& ExtrPath() const { return m_extrPath; }
    const std::string& ArcPath() const { return m_arcPath; }
    bool ListAllVolumes() const { return m_listAllVolumes; }
    OverwriteMode Overwrite() const { return m_overwrite; }
    char CommandLetter() const { return Command[0]; }

private:
    // Names looked up as they are: a selection of many entries costs one lookup
    // per entry and folder level, never one comparison per name.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;
    // False for a switch this adapter does not know.
    bool ParseSwitch(const std::string& text);
    void ApplyConfigSwitches(const std::string& line);

    std::vector<std::string> m_positional;
    std::vector<std::string> m_masks;
    NameSet m_literalNames;
    NameSet m_literalTrees;  // names whose contents are asked for as well
    std::string m_arcName;
    std::string m_extrPath;
    std::string m_arcPath;
    bool m_listAllVolumes = false;
    OverwriteMode m_overwrite = OverwriteMode::Ask;
    bool m_switchesEnded = false;
    bool m_usageError = false;
};

// Wildcards "*" (any run of characters, "/" included) and "?" (one character).
bool RarWildcardMatch(const char* mask, const char* name);

}  // namespace rar
