/*
 * Holds a verb's arguments and removes each one as it is taken, so whatever is left at the end can
 * be reported as an error. Flags and option values have to be taken before the path, and
 * requireNothingLeft() comes last.
 */
#include "CommandLine.h"

#include "ImageError.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace hdiutil {

using diskimage::ImageError;

CommandLine::CommandLine(std::string verb, std::vector<std::string> arguments)
    : m_verb(std::move(verb)), m_arguments(std::move(arguments))
{
    m_stdinPass = takeFlag("-stdinpass");
}

bool CommandLine::takeFlag(const std::string& flag)
{
    // Takes one occurrence: a repeated flag stays in the list, where requireNothingLeft() rejects
    // it.
    const auto it = std::find(m_arguments.begin(), m_arguments.end(), flag);
    if (it == m_arguments.end())
        return false;
    m_arguments.erase(it);
    return true;
}

std::optional<std::string> CommandLine::takeValue(const std::string& option)
{
    const auto it = std::find(m_arguments.begin(), m_arguments.end(), option);
    if (it == m_arguments.end())
        return std::nullopt;
    if (it + 1 == m_arguments.end())
        throw ImageError("missing value for " + option);
    // The next argument is the value even when it starts with a dash.
    std::string value = *(it + 1);
    m_arguments.erase(it, it + 2);
    return value;
}

std::string CommandLine::takeOnlyPath()
{
    std::vector<std::string> left;
    for (const std::string& a : m_arguments)
        if (a.empty() || a[0] != '-')
            left.push_back(a);
    if (left.size() != 1) {
        // If "-format X a.dmg" gets here with -format not taken, X and a.dmg both look like paths;
        // naming the option tells more than "too many arguments".
        for (const std::string& a : m_arguments)
            if (!a.empty() && a[0] == '-')
                throw ImageError("unknown option " + a);
        throw ImageError(left.empty() ? "no image given" : "too many arguments");
    }
    m_arguments.erase(std::find(m_arguments.begin(), m_arguments.end(), left[0]));
    return left[0];
}

void CommandLine::requireNothingLeft() const
{
    if (!m_arguments.empty())
        throw ImageError((m_arguments[0][0] == '-' ? "unknown option " : "unexpected argument ") + m_arguments[0]);
}

std::optional<std::string> CommandLine::password()
{
    if (!m_stdinPass)
        return std::nullopt;
    // Standard input is read through once, and later calls get the stored bytes.
    if (!m_stdinRead) {
        m_stdinRead = true;
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buffer, std::size_t(n));
            // 1 << 20 is 1048576 bytes: that many pass, one more fails.
            if (bytes.size() > (1 << 20))
                throw ImageError("the password is too long");
        }
        // Kept byte for byte, with any final newline; empty input gives an empty password, not
        // nullopt.
        m_password = bytes;
    }
    return m_password;
}

}  // namespace hdiutil
