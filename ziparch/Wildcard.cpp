/*
 * Matches text against patterns made of *, ?, classes in brackets and backslash escapes. Match
 * walks pattern and text side by side and hands over to MatchAfterStar at the first star, which
 * calls Match again at each promising text position. The result codes steer that search, because
 * matchAbort ends it early while other failures let it go on. IsPatternValid checks the syntax
 * alone, without any text.
 */
#include "Wildcard.h"

#include <cstring>
#include <utility>

namespace ZipArchiveLib {

CWildcard::~CWildcard() = default;

void CWildcard::SetPattern(const char* pattern, bool caseSensitive)
{
    m_bCaseSensitive = caseSensitive;
    m_szPattern = pattern;
    // IsMatch folds its text in the same way, so the comparison itself can stay exact.
    if (!caseSensitive)
        m_szPattern.MakeLower();
}

bool CWildcard::IsMatch(const char* text, int* result) const
{
    CZipString copy(text);
    if (!m_bCaseSensitive)
        copy.MakeLower();
    int code = Match(m_szPattern.c_str(), copy.c_str());
    if (result)
        *result = code;
    return code == matchValid;
}

bool CWildcard::IsPattern(const char* text)
{
    // A backslash counts as well, since escaped text equals its pattern only after matching.
    return text && std::strpbrk(text, "*?[\\") != nullptr;
}

// Scans once and stops at the first error: "[]" gives patternEmpty, "[a" patternClose, "[a-]"
// patternRange and a trailing backslash patternEsc. A null pattern is treated as an empty one.
bool CWildcard::IsPatternValid(const char* pattern, int* error)
{
    auto fail = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    const char* p = pattern ? pattern : "";
    while (*p) {
        if (*p == '\\') {
            if (!*++p)
                return fail(patternEsc);
            ++p;
            continue;
        }
        if (*p != '[') {
            ++p;
            continue;
        }
        ++p;
        if (*p == '!' || *p == '^')
            ++p;
        if (*p == ']')
            return fail(patternEmpty);
        while (*p != ']') {
            if (!*p)
                return fail(patternClose);
            if (*p == '\\' && !*++p)
                return fail(patternEsc);
            ++p;
            if (*p == '-') {
                ++p;
                if (*p == '\\') {
                    if (!*++p)
                        return fail(patternEsc);
                } else if (!*p || *p == ']') {
                    return fail(patternRange);
                }
                ++p;
            }
        }
        ++p;
    }
    if (error)
        *error = patternValid;
    return true;
}

namespace {

// Matches one class at p (just after "["); advances p past "]".
int matchClass(const char*& p, char c)
{
    bool invert = false;
    if (*p == '!' || *p == '^') {
        invert = true;
        ++p;
    }
    if (*p == ']')
        return CWildcard::matchPattern;
    bool member = false;
    while (*p != ']') {
        if (!*p)
            return CWildcard::matchPattern;
        if (*p == '\\' && !*++p)
            return CWildcard::matchPattern;
        signed char first = static_cast<signed char>(*p++);
        signed char last = first;
        if (*p == '-') {
            ++p;
            if (*p == '\\') {
                if (!*++p)
                    return CWildcard::matchPattern;
            } else if (!*p || *p == ']') {
                return CWildcard::matchPattern;
            }
            last = static_cast<signed char>(*p++);
        }
        // The ends may come in either order, so [z-a] covers the same characters as [a-z].
        if (first > last)
            std::swap(first, last);
        signed char sc = static_cast<signed char>(c);
        if (sc >= first && sc <= last)
            member = true;
    }
    ++p;
    // Inversion flips the outcome: for [!a-c] and the letter b both flags are true, which gives
    // matchRange.
    return member != invert ? CWildcard::matchValid : CWildcard::matchRange;
}

}  // namespace

int CWildcard::Match(const char* p, const char* t)
{
    for (; *p; ++p, ++t) {
        if (*p == '*')
            return MatchAfterStar(p, t);
        // The text has run out while the pattern still wants a character. Starting further along
        // would leave even less text, so MatchAfterStar gives up on this code.
        if (!*t)
            return matchAbort;
        switch (*p) {
        case '?':
            break;
        case '[': {
            ++p;
            int r = matchClass(p, *t);
            if (r != matchValid)
                return r;
            --p;  // the loop steps past the class's "]"
            break;
        }
        case '\\':
            if (!*++p || *p != *t)
                return matchPattern;
            break;
        default:
            if (*p != *t)
                return matchPattern;
            break;
        }
    }
    return *t ? matchEnd : matchValid;
}

int CWildcard::MatchAfterStar(const char* p, const char* t)
{
    // A run of stars equals one star, but each question mark in it still uses up one character.
    while (*p == '*' || *p == '?') {
        if (*p == '?') {
            if (!*t)
                return matchAbort;
            ++t;
        }
        ++p;
    }
    if (!*p)
        return matchValid;
    // A literal after the star lets the loop skip positions that cannot match; a class has no
    // single first character and is tried everywhere.
    char anchor = *p;
    if (anchor == '\\') {
        anchor = p[1];
        if (!anchor)
            return matchPattern;
    }
    int result = matchPattern;
    do {
        // For "*ab" on "aab" the try at the first a fails at its second character, and the try at
        // the next a succeeds.
        if (anchor == *t || *p == '[')
            result = Match(p, t);
        if (!*t++)
            result = matchAbort;
    } while (result != matchValid && result != matchAbort);
    return result;
}

}  // namespace ZipArchiveLib
