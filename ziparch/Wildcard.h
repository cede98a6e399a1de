/*
 * Keeps one pattern with its case rule for repeated matching, while the static functions work on
 * bare strings and hold no state. IsMatch turns the code from Match into a yes or no and can pass
 * the code on.
 */
#pragma once
// Shell-style wildcard patterns for finding entries by name.

#include "ZipString.h"

namespace ZipArchiveLib {

class CWildcard {
public:
    // Only matchValid is a success, so a code must not be tested as a plain truth value.
    enum Match {
        matchNone = 0,
        matchValid = 1,
        matchEnd = 2,
        matchAbort = 3,
        matchRange = 4,
        matchLiteral = 5,
        matchPattern = 6,
    };
    enum Pattern {
        patternEmpty = -4,
        patternClose = -3,
        patternRange = -2,
        patternEsc = -1,
        patternValid = 0,
    };

    CWildcard() = default;
    CWildcard(const char* pattern, bool caseSensitive) { SetPattern(pattern, caseSensitive); }
    virtual ~CWildcard();

    void SetPattern(const char* pattern, bool caseSensitive);
    bool IsMatch(const char* text, int* result = nullptr) const;

    static bool IsPattern(const char* text);
    static bool IsPatternValid(const char* pattern, int* error = nullptr);
    static int Match(const char* pattern, const char* text);

private:
    static int MatchAfterStar(const char* pattern, const char* text);

    bool m_bCaseSensitive = true;
    // Already in lower case when case is ignored.
    CZipString m_szPattern;
};

}  // namespace ZipArchiveLib
