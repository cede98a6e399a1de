/*
 * Implements what the string class adds to std::string: trimming, replacing, comparing and
 * formatting, all byte by byte. The comparisons go through c_str(), so they stop at the first zero
 * byte, and they take a null argument as empty text. GetBuffer and ReleaseBuffer form a pair: the
 * caller writes into the bytes the first one returns, then the second sets the length to match.
 */
#include "ZipString.h"

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale>
#include <strings.h>

void CZipString::TrimLeft(char c)
{
    size_type n = find_first_not_of(c);
    // With nothing but trimmed characters the search gives npos, and the whole string goes.
    erase(0, n == npos ? size() : n);
}

void CZipString::TrimLeft(const char* set)
{
    size_type n = find_first_not_of(set);
    erase(0, n == npos ? size() : n);
}

void CZipString::TrimRight(char c)
{
    size_type n = find_last_not_of(c);
    // For "ab  " trimmed of spaces n is 1, so erasing starts at 2.
    erase(n == npos ? 0 : n + 1);
}

void CZipString::TrimRight(const char* set)
{
    size_type n = find_last_not_of(set);
    erase(n == npos ? 0 : n + 1);
}

void CZipString::MakeLower()
{
    const std::locale loc;
    for (char& c : *this)
        c = std::tolower(c, loc);
}

int CZipString::Replace(char oldChar, char newChar)
{
    int count = 0;
    for (char& c : *this) {
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    }
    return count;
}

int CZipString::Compare(const char* text) const
{
    return std::strcmp(c_str(), text ? text : "");
}

int CZipString::CompareNoCase(const char* text) const
{
    return strcasecmp(c_str(), text ? text : "");
}

int CZipString::Collate(const char* text) const
{
    return std::strcoll(c_str(), text ? text : "");
}

int CZipString::CollateNoCase(const char* text) const
{
    if (std::locale() == std::locale::classic())
        return strcasecmp(c_str(), text ? text : "");
    return std::strcoll(c_str(), text ? text : "");
}

char* CZipString::GetBuffer(size_type minLength)
{
    // Only grows: a longer string keeps its length, so ReleaseBuffer must cut it afterwards.
    if (size() < minLength)
        resize(minLength, '\0');
    return data();
}

void CZipString::ReleaseBuffer(long length)
{
    if (length < 0)
        resize(std::strlen(c_str()));
    else
        resize(size_type(length));
}

void CZipString::Format(const char* format, ...)
{
    // Bounded like the original growth rule: at most 7 KiB of text.
    for (std::size_t limit = 1024; limit <= 7168; limit += 1024) {
        std::string buffer(limit, '\0');
        va_list args;
        // vsnprintf uses up the argument list, so each larger attempt starts it afresh.
        va_start(args, format);
        int n = std::vsnprintf(buffer.data(), limit - 1, format, args);
        va_end(args);
        // n is the length the full text needs; the first pass accepts at most 1022 characters.
        if (n >= 0 && std::size_t(n) < limit - 1) {
            buffer.resize(std::size_t(n));
            assign(buffer);
            return;
        }
        if (limit == 7168) {
            // Longer text is cut to the 7166 characters that fit.
            buffer.resize(limit - 2);
            assign(buffer);
            return;
        }
    }
}

ZIPSTRINGCOMPARE GetCZipStrCompFunc(bool caseSensitive, bool collate)
{
    if (collate)
        return caseSensitive ? &CZipString::Collate : &CZipString::CollateNoCase;
    return caseSensitive ? &CZipString::Compare : &CZipString::CompareNoCase;
}
