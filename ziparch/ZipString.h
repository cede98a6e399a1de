/*
 * Extends std::string with null-tolerant construction and the trimming, comparing and buffer calls
 * the engine uses. It adds no data of its own, so the base class owns the bytes and their length,
 * and embedded zero bytes can be stored. GetCZipStrCompFunc picks one of the four comparisons as a
 * member pointer, to be called on a string object.
 */
#pragma once
// Byte string of the engine: names and comments pass through it unconverted.

#include <string>

class CZipString : public std::string {
public:
    CZipString() = default;
    CZipString(const char* text) : std::string(text ? text : "") {}
    // Unlike the constructor above, this one does not check for null.
    CZipString(const char* text, size_type length) : std::string(text, length) {}
    CZipString(const std::string& text) : std::string(text) {}
    CZipString(std::string&& text) : std::string(std::move(text)) {}
    CZipString(size_type count, char c) : std::string(count, c) {}

    int GetLength() const { return int(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { erase(); }

    void TrimLeft(char c);
    void TrimLeft(const char* set);
    void TrimRight(char c);
    void TrimRight(const char* set);
    CZipString Left(size_type n) const { return CZipString(substr(0, n)); }
    // substr throws when the start lies past the end, hence the test first.
    CZipString Mid(size_type n) const { return n >= size() ? CZipString() : CZipString(substr(n)); }
    void MakeLower();
    int Replace(char oldChar, char newChar);

    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    int Collate(const char* text) const;
    int CollateNoCase(const char* text) const;

    char* GetBuffer(size_type minLength);
    void ReleaseBuffer(long length = -1);

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// A name comparison as the central directory selects it.
typedef int (CZipString::*ZIPSTRINGCOMPARE)(const char*) const;
ZIPSTRINGCOMPARE GetCZipStrCompFunc(bool caseSensitive, bool collate = true);
