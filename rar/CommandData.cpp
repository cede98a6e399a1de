/*
 * Collects switches and plain words from a command line, from configuration lines and from an
 * environment variable, then answers which archive entries were asked for. All three sources end
 * in ParseSwitch, where a later overwrite mode, archive path or password replaces an earlier one,
 * so the order of the calls decides which source wins. ParseArg sorts arguments into switches and
 * positional words; ParseDone reads the positional words as command, archive, names and
 * destination, and so belongs after the last ParseArg. IsProcessFile answers from the masks left
 * by ParseDone and the sets filled by AddLiteralName.
 */
#include "CommandData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace rar {

namespace {

std::string Lower(std::string text)
{
    // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F are where
    // char is signed.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string TrimSlashes(std::string path)
{
    // Backslashes are turned first so that the trimming below sees them too: "\docs\a/" becomes
    // "docs/a", and "/" becomes empty.
    std::replace(path.begin(), path.end(), '\\', '/');
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

bool RarWildcardMatch(const char* mask, const char* name)
{
    // Greedy with one backtrack point: linear in practice, never exponential.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (star) {
            // Lets the last star swallow one more character and tries again. Mask "*ab" on "aab":
            // the first "a" matches, "b" meets "a", so the name goes back to its second character
            // and the rest fits.
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, and stars left in the mask can stand for nothing, so "a*" matches "a".
    while (*mask == '*')
        ++mask;
    return *mask == '\0';
}

bool CommandData::IsConfigEnabled(int argc, char** argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        // Words after "--" are names, so a "-cfg-" there is not a switch.
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (argv[i][0] == '-' && Lower(argv[i] + 1) == "cfg-")
            return false;
    }
    return true;
}

void CommandData::ReadConfig()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return;
    // The order is the precedence: the first file that opens is the one read, and the return after
    // its lines ends the search.
    const std::string folders[] = {home, "/etc", "/etc/rar", "/usr/lib", "/usr/local/lib", "/usr/local/etc"};
    for (const std::string& folder : folders) {
        std::ifstream file(folder + "/.rarrc");
        if (!file)
            continue;
        std::string line;
        while (std::getline(file, line)) {
            std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos)
                continue;
            std::string lower = Lower(line.substr(start));
            // The prefix is compared in lower case, but the value is cut from the original line,
            // since passwords and paths keep their case. The 9 is the length of "switches=".
            if (lower.rfind("switches=", 0) == 0)
                ApplyConfigSwitches(line.substr(start + 9));
        }
        return;
    }
}

void CommandData::ParseEnvVar()
{
    if (const char* value = std::getenv("RAR"))
        ApplyConfigSwitches(value);
}

// Splits at white space with no quoting, so a value holding a space cannot be given here. Words
// that do not begin with "-" or "/" are dropped, as is a lone "-" or "/".
void CommandData::ApplyConfigSwitches(const std::string& line)
{
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t start = line.find_first_not_of(" \t\r\n", pos);
        if (start == std::string::npos)
            break;
        std::size_t end = line.find_first_of(" \t\r\n", start);
        if (end == std::string::npos)
            end = line.size();
        std::string item = line.substr(start, end - start);
        pos = end;
        if (item.size() > 1 && (item[0] == '-' || item[0] == '/'))
            (void)ParseSwitch(item.substr(1));  // unknown ones are ignored here
    }
}

void CommandData::ParseArg(const char* arg)
{
    if (!arg)
        return;
    std::string text = arg;
    // After "--" a word such as "-x" falls through to the positional words.
    if (!m_switchesEnded && !text.empty() && text[0] == '-') {
        if (text == "--") {
            m_switchesEnded = true;
            return;
        }
        if (!ParseSwitch(text.substr(1))) {
            std::fprintf(stderr, "\nERROR: Unknown option: %s\n", arg);
            m_usageError = true;
        }
        return;
    }
    m_positional.push_back(text);
}

bool CommandData::ParseSwitch(const std::string& text)
{
    const std::string lower = Lower(text);
    if (lower == "cfg-" || lower == "y" || lower == "inul" || lower.rfind("ilog", 0) == 0) {
        if (lower == "y")
            AllYes = true;
        return true;
    }
    // "idq" and "idcd" pass because only letters of the set follow "id"; "idx" is refused, and so
    // is a bare "id", which the length test sends on to the end.
    if (lower.size() > 2 && lower.rfind("id", 0) == 0)
        return lower.find_first_not_of("cdpqn", 2) == std::string::npos;
    if (lower[0] == 'v') {
        // "-v" lists all volumes; "-v<size>" only matters when creating them.
        if (lower == "v")
            m_listAllVolumes = true;
        return true;
    }
    if (lower == "o+" || lower == "o-" || lower == "o") {
        m_overwrite = lower == "o+" ? OverwriteMode::Always : lower == "o-" ? OverwriteMode::Never : OverwriteMode::Ask;
        return true;
    }
    if (lower.rfind("ap", 0) == 0) {
        // Taken from text, not from lower, to keep the case of the path.
        m_arcPath = TrimSlashes(text.substr(2));
        return true;
    }
    if (lower[0] == 'p') {
        if (lower == "p" || lower == "p-")
            return true;  // nothing to ask with: no console here
        std::string password = text.substr(1);
        // Cut to 127 bytes so that a terminating zero remains. Clearing the whole array first
        // removes the tail of a longer password set earlier.
        password.resize(std::min(password.size(), sizeof Password - 1));
        std::memset(Password, 0, sizeof Password);
        std::memcpy(Password, password.data(), password.size());
        return true;
    }
    return false;
}

void CommandData::ParseDone()
{
    if (m_positional.empty()) {
        m_usageError = true;
        return;
    }
    std::string command = m_positional[0];
    for (char& c : command)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const char first = command[0];
    const bool listing = first == 'L' || first == 'V';
    const bool extracting = std::strchr("EXTPI", first) != nullptr;
    // Commands with these letters must be a single letter, so "xy" is refused while "lt" passes as
    // "LT". The size test below keeps room for the terminating zero in Command.
    const bool longKnown = command.size() > 1 && std::strchr("FUADPXETK", first) != nullptr;
    if ((!listing && !extracting) || longKnown || command.size() >= sizeof Command) {
        m_usageError = true;
        return;
    }
    std::memset(Command, 0, sizeof Command);
    std::memcpy(Command, command.data(), command.size());
    if (m_positional.size() < 2) {
        m_usageError = true;
        return;
    }
    m_arcName = m_positional[1];
    // The extension is added only where the name as given does not exist and its last part has no
    // dot: "v1.2/backup" becomes "v1.2/backup.rar", but "a.b" stays.
    if (!Exists(m_arcName)) {
        std::size_t slash = m_arcName.rfind('/');
        std::size_t dot = m_arcName.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            m_arcName += ".rar";
    }
    std::vector<std::string> names(m_positional.begin() + 2, m_positional.end());
    // Only the last argument can name the destination, so that no entry name is ever
    // taken for one because such a folder happens to exist.
    if ((first == 'E' || first == 'X') && !names.empty()) {
        const std::string& last = names.back();
        // A trailing slash marks a destination that need not exist yet. The path is copied before
        // pop_back, because last refers to the element being removed.
        if ((!last.empty() && last.back() == '/') || IsFolder(last)) {
            m_extrPath = last;
            names.pop_back();
        }
    }
    for (std::string& name : names) {
        // "docs/" becomes "docs", the form without a trailing slash; a lone "/" is kept.
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        m_masks.push_back(std::move(name));
    }
}

void CommandData::AddLiteralName(const std::string& name, bool withContents)
{
    std::string text = TrimSlashes(name);
    // A tree's name goes into both sets: HasNames looks at m_literalNames alone, and the folder's
    // own entry is found there. The move comes last, since the tree set needs the text first.
    if (withContents)
        m_literalTrees.insert(text);
    m_literalNames.insert(std::move(text));
}

bool CommandData::IsProcessFile(const std::string& path) const
{
    if (!HasNames())
        return true;
    const std::string_view whole(path);
    if (m_literalNames.find(whole) != m_literalNames.end())
        return true;
    if (!m_literalTrees.empty()) {
        // Looks up each parent folder of the path: "a/b/c" tries "a" and then "a/b". The full path
        // was already tried above.
        for (std::size_t slash = whole.find('/'); slash != std::string_view::npos; slash = whole.find('/', slash + 1))
            if (m_literalTrees.find(whole.substr(0, slash)) != m_literalTrees.end())
                return true;
    }
    // A mask is held against the whole path, so "*.txt" also takes "a/b.txt".
    for (const std::string& mask : m_masks)
        if (RarWildcardMatch(mask.c_str(), path.c_str()))
            return true;
    return false;
}

}  // namespace rar
