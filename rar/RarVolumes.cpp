/*
 * Works out the names of sibling volumes from the text of a path alone, without looking at the
 * disk. With new numbering the functions count in the digit run that NumberRun finds; with old
 * numbering they count in the extension, from .rar to .r00, on to .r99 and then .s00. Folder names
 * in the path stay as they are.
 */
#include "RarVolumes.h"

namespace rar {

namespace {

std::size_t ExtensionDot(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.0/disc" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string::npos;
    return dot;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits that numbers a new-scheme volume: the last one before the extension.
bool NumberRun(const std::string& path, std::size_t& begin, std::size_t& end)
{
    std::size_t dot = ExtensionDot(path);
    std::size_t limit = dot == std::string::npos ? path.size() : dot;
    std::size_t slash = path.rfind('/');
    std::size_t floor = slash == std::string::npos ? 0 : slash + 1;
    // Walks back from the extension, first over non-digits, then over the digits. "a.part01.rar"
    // gives begin 6 and end 8; both stay unset when there is no digit.
    std::size_t i = limit;
    while (i > floor && !IsDigit(path[i - 1]))
        --i;
    if (i == floor)
        return false;
    end = i;
    while (i > floor && IsDigit(path[i - 1]))
        --i;
    begin = i;
    return true;
}

}  // namespace

std::string NextVolumeName(const std::string& path, bool newNumbering)
{
    std::string name = path;
    std::size_t begin = 0, end = 0;
    // A name without digits falls through to the old scheme.
    if (newNumbering && NumberRun(name, begin, end)) {
        std::size_t i = end;
        while (i > begin) {
            --i;
            if (name[i] != '9') {
                ++name[i];
                return name;
            }
            name[i] = '0';
        }
        // The run was all nines and is zeros by now, so a 1 goes in front: part99, part00,
        // part100.
        name = name.substr(0, begin) + std::string(1, '1') + name.substr(begin);
        return name;
    }
    std::size_t dot = ExtensionDot(name);
    if (dot == std::string::npos)
        return name + ".r00";
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 3 || !IsDigit(ext[1]) || !IsDigit(ext[2]))
        return name.substr(0, dot) + ".r00";
    int number = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
    char letter = ext[0];
    // After .r99 the letter moves on and the count restarts: .s00.
    if (number == 100) {
        number = 0;
        ++letter;
    }
    name.resize(dot + 1);
    name += letter;
    name += char('0' + number / 10);
    name += char('0' + number % 10);
    return name;
}

std::string PreviousVolumeName(const std::string& path, bool newNumbering)
{
    std::string name = path;
    std::size_t begin = 0, end = 0;
    if (newNumbering) {
        if (!NumberRun(name, begin, end))
            return name;
        // Borrows from right to left, keeping the width: part10 becomes part09.
        for (std::size_t i = end; i > begin; --i) {
            if (name[i - 1] != '0') {
                --name[i - 1];
                return name;
            }
            name[i - 1] = '9';
        }
        return path;  // all zeros: nothing before it
    }
    std::size_t dot = ExtensionDot(name);
    if (dot == std::string::npos)
        return name;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 3 || !IsDigit(ext[1]) || !IsDigit(ext[2]))
        return name;
    int number = (ext[1] - '0') * 10 + (ext[2] - '0');
    char letter = ext[0];
    if (number == 0 && (letter == 'r' || letter == 'R'))
        return name.substr(0, dot) + ".rar";
    // .s00 goes back to .r99: the 100 set here is lowered to 99 below.
    if (number == 0) {
        --letter;
        number = 100;
    }
    --number;
    name.resize(dot + 1);
    name += letter;
    name += char('0' + number / 10);
    name += char('0' + number % 10);
    return name;
}

std::string FirstVolumeName(const std::string& path, bool newNumbering)
{
    std::string name = path;
    std::size_t begin = 0, end = 0;
    if (newNumbering) {
        if (!NumberRun(name, begin, end))
            return name;
        // Keeps the width of the run: part12 becomes part01.
        for (std::size_t i = begin; i < end; ++i)
            name[i] = i + 1 == end ? '1' : '0';
        return name;
    }
    std::size_t dot = ExtensionDot(name);
    if (dot == std::string::npos)
        return name;
    return name.substr(0, dot) + ".rar";
}

}  // namespace rar
