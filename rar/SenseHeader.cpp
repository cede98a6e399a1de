/*
 * Turns the raw attributes and comment bytes of an entry into the text a listing shows, keeping no
 * state between calls.
 */
#include "SenseHeader.h"

#include "RarHeaders.h"

namespace rar {

std::string RarAttributeText(int hostOS, uint32_t a, bool* isDirectory)
{
    std::string text;
    bool folder = false;
    switch (hostOS) {
    case HostMSDOS:
    case HostOS2:
    case HostWindows:
    case HostMacOS: {
        const struct {
            char letter;
            uint32_t bit;
        } bits[] = {{'V', 0x08}, {'D', 0x10}, {'R', 0x01}, {'H', 0x02}, {'S', 0x04}, {'A', 0x20}, {'C', 0x800}};
        // Each flag has a fixed place, with a dot when it is clear: 0x21 gives "..R..A.".
        for (auto b : bits)
            text += (a & b.bit) ? b.letter : '.';
        folder = a & 0x10;
        break;
    }
    case HostUnix:
    case HostBeOS: {
        const uint32_t type = a & 0xf000;
        text += type == 0x4000 ? 'd' : type == 0xa000 ? 'l' : '-';
        // The execute place also shows the set-user or set-group bit, in lower case when execute
        // is set too and as a capital when it is not. 0x89ed gives "-rwsr-xr-x".
        auto execute = [&](uint32_t x, uint32_t special, char set, char only) {
            if ((a & x) && (a & special))
                return set;
            if (a & special)
                return only;
            return (a & x) ? 'x' : '-';
        };
        text += (a & 0x100) ? 'r' : '-';
        text += (a & 0x80) ? 'w' : '-';
        text += execute(0x40, 0x800, 's', 'S');
        text += (a & 0x20) ? 'r' : '-';
        text += (a & 0x10) ? 'w' : '-';
        text += execute(0x08, 0x400, 's', 'S');
        text += (a & 0x04) ? 'r' : '-';
        text += (a & 0x02) ? 'w' : '-';
        text += (a & 0x01) ? 'x' : '-';
        folder = type == 0x4000;
        break;
    }
    default:
        break;
    }
    // A caller that wants only the text may pass null.
    if (isDirectory)
        *isDirectory = folder;
    return text;
}

namespace {

// ESC "[" then only digits and ";" up to a double quote: a key redefinition.
bool RedefinesKeys(const std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\x1b' || text[i + 1] != '[')
            continue;
        for (std::size_t j = i + 2; j < text.size(); ++j) {
            char c = text[j];
            if (c == '"')
                return true;
            // Another character ends this sequence, and the outer loop looks for the next one. A
            // colour such as ESC "[31m" therefore stays in the text.
            if (!((c >= '0' && c <= '9') || c == ';'))
                break;
        }
    }
    return false;
}

}  // namespace

std::string RarCommentText(const std::string& data)
{
    // Cutting comes before the check, so RedefinesKeys judges exactly the text that would be
    // returned.
    std::string text = data.substr(0, 1024);
    if (auto zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    if (RedefinesKeys(text))
        text.clear();
    return text;
}

}  // namespace rar
