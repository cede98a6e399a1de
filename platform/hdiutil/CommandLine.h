#pragma once
// The arguments of one verb, read left to right, and the password that
// "-stdinpass" takes from standard input.

#include <optional>
#include <string>
#include <vector>

namespace hdiutil {

class CommandLine {
public:
    CommandLine(std::string verb, std::vector<std::string> arguments);

    const std::string& verb() const { return m_verb; }
    // Removes a flag wherever it stands; true when it was there.
    bool takeFlag(const std::string& flag);
    // Removes an option and its value; nullopt when absent. A missing value fails.
    std::optional<std::string> takeValue(const std::string& option);
    // The one argument left that is not an option; fails when there is not exactly one.
    std::string takeOnlyPath();
    // Fails on any argument that no step took.
    void requireNothingLeft() const;

    // The bytes of standard input up to its end when "-stdinpass" was given.
    std::optional<std::string> password();

private:
    std::string m_verb;
    std::vector<std::string> m_arguments;
    bool m_stdinPass = false;
    bool m_stdinRead = false;
    std::optional<std::string> m_password;
};

// Verbs: each prints its result on standard output; failures are thrown as
// diskimage::ImageError.
void runImageInfo(CommandLine& line);
void runAttach(CommandLine& line);
void runDetach(CommandLine& line);
void runCreate(CommandLine& line);
void runConvert(CommandLine& line);
void runResize(CommandLine& line);
void runMakeHybrid(CommandLine& line);

}  // namespace hdiutil
