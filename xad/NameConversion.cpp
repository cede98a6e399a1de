// Engine name strings built from parts in given character sets, default names, and
// file names made safe for the disk.

#include "XadInternal.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The closing zero ends the scan in isSeparator.
const uint16_t kDefaultSeparators[] = {'/', '\\', 0};
constexpr size_t kLongestText = 0xFFFE;  // the trailer counts bytes in 16 bits

// Collects the parts as UTF-16 units whatever their charset. Once a 16-bit part is added, wide
// stays set and the finished name carries its units besides the 8-bit text.
struct Builder {
    std::vector<uint16_t>& units;
    bool wide = false;
    const uint16_t* separators = kDefaultSeparators;
};

// A listing builds a name for every entry: the buffers keep their room from
// one name to the next instead of growing again each time.
std::vector<uint16_t>& unitBuffer()
{
    thread_local std::vector<uint16_t> units;
    // Clearing keeps the capacity. The buffer is shared within a thread, so a second Builder there
    // would wipe the text of one still in use.
    units.clear();
    return units;
}

// A null or empty table has no separators.
bool isSeparator(const uint16_t* table, uint16_t unit)
{
    for (; table && *table; ++table)
        if (*table == unit)
            return true;
    return false;
}

// count is in units, not bytes. Table characters become '/', and a '/' outside the table becomes
// '\\' so that it cannot split the name: with ':' as the sole separator, "a:b/c" turns into
// "a/b\c".
void addWide(Builder& b, const uint8_t* data, size_t count)
{
    b.wide = true;
    for (size_t i = 0; i < count; ++i) {
        uint16_t unit;
        // Copied bytewise because the text may start at an odd address, as after the length byte
        // of a Pascal string.
        std::memcpy(&unit, data + 2 * i, 2);
        if (isSeparator(b.separators, unit))
            unit = '/';
        else if (unit == '/')
            unit = '\\';
        b.units.push_back(unit);
    }
}

// Decodes strictly, but never fails: a bad sequence costs one byte, and decoding resumes at the
// next.
void addUtf8(Builder& b, const uint8_t* s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        size_t extra = 0;
        uint32_t code = c;
        // C0 and C1 could only start overlong forms, so they are left with extra at 0 and count as
        // invalid, like stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07u;
        }
        // The whole sequence must lie within n before the loop reads its tail.
        bool ok = c < 0x80 || (extra && i + extra < n);
        // Each continuation byte adds six bits: E2 80 A6 goes from 2 to 0x80 to 0x2026.
        for (size_t k = 1; ok && k <= extra; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            code = code << 6 | (s[i + k] & 0x3Fu);
        }
        // Rejects overlong three- and four-byte forms, surrogates and values beyond Unicode.
        // Overlong two-byte forms were already ruled out by the lead byte range.
        if (ok && ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code < 0xE000)))
                   || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))))
            ok = false;
        if (!ok) {
            // A byte that is no UTF-8 passes as the code point of its value.
            b.units.push_back(c);
            ++i;
            continue;
        }
        // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            b.units.push_back(uint16_t(0xD800 + (code >> 10)));
            b.units.push_back(uint16_t(0xDC00 + (code & 0x3FF)));
        } else {
            b.units.push_back(uint16_t(code));
        }
        i += extra + 1;
    }
}

// Bytes in charsets other than UTF-8 and Mac Roman are taken as the code point of the same value.
void addBytes(Builder& b, const uint8_t* s, size_t n, uint32_t charset)
{
    if (charset == XCHARSET_UTF8)
        return addUtf8(b, s, n);
    for (size_t i = 0; i < n; ++i)
        b.units.push_back(charset == XCHARSET_MAC_ROMAN ? uint16_t(xad::macRomanToUnicode(s[i])) : s[i]);
}

// Expects a code no higher than 0x10FFFF and no surrogate, which eightBitText ensures. 0xE9
// becomes C3 A9.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The result refers to a buffer of the thread and holds until the next call there, so it must be
// copied before that.
const std::string& eightBitText(const std::vector<uint16_t>& units, uint32_t target)
{
    thread_local std::string out;
    out.clear();
    // Targets other than UTF-8 keep just the low byte of each unit, so U+2026 becomes 0x26.
    if (target != XCHARSET_UTF8) {
        for (uint16_t u : units)
            out += char(u & 0xFF);
        return out;
    }
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        // Joins a surrogate pair and skips its second half: D83D DE00 gives 0x1F600.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            // Half a pair has no valid UTF-8 form, so the replacement character stands in for it.
            code = 0xFFFD;
        }
        appendUtf8(out, code);
    }
    return out;
}

// A limit of 0 means no limit: length 12 stays 12 with limit 0 and becomes 5 with limit 5.
size_t limited(size_t length, uint32_t limit) { return limit && length > limit ? limit : length; }

// Counts units up to a zero unit, which the text must have.
size_t wideLength(const uint8_t* p)
{
    size_t n = 0;
    for (;; ++n) {
        uint16_t unit;
        std::memcpy(&unit, p + 2 * n, 2);
        if (!unit)
            return n;
    }
}

// Adds one part to the units. The limit counts units for 16-bit text and bytes otherwise.
void addPart(Builder& b, uint32_t tag, const uint8_t* p, uint32_t charset, uint32_t limit)
{
    switch (tag) {
    // An 8-bit string with a limit needs no terminator within it, since strnlen stops at the
    // limit.
    case XTAG_PART_CSTRING:
        if (charset == XCHARSET_UNICODE16)
            addWide(b, p, limited(wideLength(p), limit));
        else
            addBytes(b, p, limited(strnlen(reinterpret_cast<const char*>(p), limit ? limit : SIZE_MAX), limit),
                     charset);
        break;
    // The first byte is the length, and the text follows it without a terminator.
    case XTAG_PART_PSTRING:
        if (charset == XCHARSET_UNICODE16)
            addWide(b, p + 1, limited(p[0], limit));
        else
            addBytes(b, p + 1, limited(p[0], limit), charset);
        break;
    default: {  // an engine name string
        // The charset stored in the trailer is used here, not the one from the tags.
        const xadNameTrailer t = xadNameStringTrailer(reinterpret_cast<const char*>(p));
        // Units are preferred because the 8-bit text may have lost characters. Both counts include
        // a terminator, hence the minus one.
        if (t.unitCount)
            addWide(b, reinterpret_cast<const uint8_t*>(t.units), limited(t.unitCount - 1u, limit));
        else
            addBytes(b, p, limited(t.byteCount ? t.byteCount - 1u : 0, limit), t.charset);
        break;
    }
    }
}

// Lays out the 8-bit text with its zero, padding to an even length, the optional units with a zero
// unit, and a six-byte trailer. On failure it sets err and returns null.
char* buildNameString(xadLibraryBase* base, const Builder& b, uint32_t target, int32_t& err)
{
    const std::string& text = eightBitText(b.units, target);
    if (text.size() > kLongestText || b.units.size() > kLongestText) {
        err = XERR_BUFFER_TOO_SHORT;
        return nullptr;
    }
    // The even length aligns the units after it. "abc" takes 4 bytes and "abcd" takes 6; "abc"
    // with units needs 4 + 8 + 6 = 18 in total.
    const size_t textBytes = (text.size() + 1 + 1) / 2 * 2;
    const size_t unitCount = b.wide ? b.units.size() + 1 : 0;
    const size_t total = textBytes + unitCount * 2 + 6;
    // The cleared block supplies the padding byte and the closing zero unit, which are not written
    // below.
    auto* block = static_cast<uint8_t*>(xadAllocVec(base, total, XMEMF_CLEAR));
    if (!block) {
        err = XERR_OUT_OF_MEMORY;
        return nullptr;
    }
    std::memcpy(block, text.c_str(), text.size() + 1);
    if (b.wide)
        std::memcpy(block + textBytes, b.units.data(), b.units.size() * 2);
    const uint16_t trailer[3] = {uint16_t(target), uint16_t(text.size() + 1), uint16_t(unitCount)};
    // The trailer sits at the very end so that xadNameStringTrailer can find it from the block
    // size alone.
    std::memcpy(block + total - 6, trailer, 6);
    // The type word tells name strings from plain blocks.
    uint32_t header[2];
    // The size word is read and written back unchanged, because the trailer lookup depends on it.
    std::memcpy(header, block - 8, 8);
    header[1] = XBLOCK_NAME;
    std::memcpy(block - 8, header, 8);
    return reinterpret_cast<char*>(block);
}

// Drops leading '/', "./" and "../" components and a final "." or "..".
std::string stripDots(std::string s)
{
    // Each removal can expose another, so the tests start over: ".././/a" becomes ".//a", "/a" and
    // then "a". Dots further in, as in "a/../b", stay.
    for (;;) {
        if (!s.empty() && s[0] == '/')
            s.erase(0, 1);
        else if (s.compare(0, 2, "./") == 0)
            s.erase(0, 2);
        else if (s.compare(0, 3, "../") == 0)
            s.erase(0, 3);
        else if (s == "." || s == "..")
            s.clear();
        else
            return s;
    }
}

// A string made up of slashes ends up empty.
void dropTrailingSlashes(std::string& s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
}

// One bit for each byte value: 47 is bit 7 of byte 5.
struct CharSet {
    uint8_t bits[32] = {};
    void add(uint8_t c) { bits[c / 8] |= uint8_t(1u << (c % 8)); }
    bool has(uint8_t c) const { return bits[c / 8] & (1u << (c % 8)); }
};

// The default set of bytes to replace. '/' is not in it, so the separators of a joined path
// survive.
CharSet statmask()
{
    CharSet set;
    for (int c = 1; c <= 31; ++c)
        set.add(uint8_t(c));
    for (char c : std::string("\"#%()*:?[]|~"))
        set.add(uint8_t(c));
    set.add(127);
    for (int c = 128; c <= 160; ++c)
        set.add(uint8_t(c));
    return set;
}

}  // namespace

// The name must be the start of a block made by buildNameString; a plain string or a pointer into
// a name would give a false trailer.
xadNameTrailer xadNameStringTrailer(const char* name)
{
    const uint32_t total = xadBlockSize(name) - 8;
    const auto* block = reinterpret_cast<const uint8_t*>(name);
    uint16_t trailer[3];
    std::memcpy(trailer, block + total - 6, 6);
    xadNameTrailer t{trailer[0], trailer[1], trailer[2], nullptr};
    // The units end where the trailer begins. The pointer leads into the name's own block and is
    // valid only as long as that block.
    if (t.unitCount)
        t.units = reinterpret_cast<const uint16_t*>(block + total - 6 - 2u * t.unitCount);
    return t;
}

// Walks the tags in order: charset, table and separator settings hold until changed, while a
// length applies to one part. Without parts the result is an empty name, not null. The caller owns
// the block.
char* xadConvertNameA(xadLibraryBase* base, uint32_t target, const TagItem* tags)
{
    Builder b{unitBuffer()};
    uint32_t charset = XCHARSET_HOST;
    uint32_t limit = 0;
    bool separators = true;
    int parts = 0;
    auto* errorResult = xad::tagPointer<uint32_t>(xad::lastTag(XTAG_ERROR_RESULT, tags));
    const TagItem* walk = tags;
    while (const TagItem* item = NextTagItem(&walk)) {
        switch (item->ti_Tag) {
        case XTAG_CHARSET: charset = uint32_t(item->ti_Data); break;
        case XTAG_PART_LENGTH: limit = uint32_t(item->ti_Data); break;
        case XTAG_ADD_SEPARATORS: separators = uint32_t(item->ti_Data) != 0; break;
        case XTAG_SEPARATOR_TABLE: b.separators = xad::tagPointer<const uint16_t>(item); break;
        case XTAG_PART_CSTRING:
        case XTAG_PART_PSTRING:
        case XTAG_PART_NAME: {
            const auto* p = xad::tagPointer<const uint8_t>(item);
            // A null part is passed over without a separator, and a length set for it carries on
            // to the next part.
            if (!p)
                break;
            // The count rises even while separators are off. An empty part counts too, so "a" and
            // "" give "a/".
            if (parts++ && separators)
                b.units.push_back('/');
            addPart(b, item->ti_Tag, p, charset, limit);
            limit = 0;
            break;
        }
        default: break;
        }
    }
    int32_t err = 0;
    char* name = buildNameString(base, b, target, err);
    // Written on success as well, where it is 0.
    if (errorResult)
        *errorResult = uint32_t(err);
    return name;
}

// Joins path and name, then copies the result with unwanted bytes replaced. The full size is
// reported even without a buffer, so a caller can ask first and allocate afterwards.
int32_t xadGetFilenameA(xadLibraryBase*, uint32_t bufferSize, char* buffer, const char* pathIn, const char* nameIn,
                        const TagItem* tags)
{
    CharSet replace = statmask();
    if (const char* chars = xad::tagPointer<const char>(xad::lastTag(XTAG_REPLACE_CHARS, tags))) {
        // The caller's characters take the place of the default set and are not added to it.
        replace = CharSet{};
        for (; *chars; ++chars)
            replace.add(uint8_t(*chars));
    }
    const char replacement = char(xad::lastData(XTAG_REPLACEMENT, '_', tags));
    const TagItem* stripDotsTag = xad::lastTag(XTAG_STRIP_PATH_DOTS, tags);
    const bool strip = stripDotsTag && uint32_t(stripDotsTag->ti_Data);
    const TagItem* nameSlashTag = xad::lastTag(XTAG_STRIP_NAME_SLASH, tags);
    const bool stripNameSlash = nameSlashTag && uint32_t(nameSlashTag->ti_Data);

    std::string path = pathIn ? pathIn : "";
    std::string name = nameIn ? nameIn : "";
    if (strip)
        path = stripDots(path);
    // With a path in front, the name is stripped even without the tag, so "dir" and "/x" give
    // "dir/x". Without a path or the tag, "/x" keeps its slash.
    if (strip || !path.empty())
        name = stripDots(name);
    // Leaves room for the single slash added below. With an empty name, "dir/" keeps its slash
    // unless the tag asks otherwise.
    if (!name.empty() || stripNameSlash)
        dropTrailingSlashes(path);
    if (stripNameSlash)
        dropTrailingSlashes(name);
    const std::string joined = path + (!path.empty() && !name.empty() ? "/" : "") + name;

    if (auto* needed = xad::tagPointer<uint32_t>(xad::lastTag(XTAG_NEEDED_SIZE, tags)))
        *needed = uint32_t(joined.size() + 1);
    if (buffer && bufferSize) {
        // A text of 10 bytes in a buffer of 8 is cut to 7 plus the zero.
        const size_t n = joined.size() < bufferSize ? joined.size() : bufferSize - 1;
        // Replacing byte for byte keeps the length, so the size reported above stays right.
        for (size_t i = 0; i < n; ++i)
            buffer[i] = replace.has(uint8_t(joined[i])) ? replacement : joined[i];
        buffer[n] = 0;
    }
    // The terminator needs room too: 8 characters in 8 bytes are too long. A pure size query with
    // bufferSize 0 also returns this code.
    return joined.size() >= bufferSize ? XERR_BUFFER_TOO_SHORT : 0;
}

// Derives an output name from the archive's name by replacing its extension, and falls back to the
// default name of the base when there is no input name. The caller owns the result.
char* xadGetDefaultNameA(xadLibraryBase* base, const TagItem* tags)
{
    const auto* ai = xad::tagPointer<const xadArchiveInfo>(xad::lastTag(XTAG_ARCHIVE_INFO, tags));
    auto* errorResult = xad::tagPointer<uint32_t>(xad::lastTag(XTAG_ERROR_RESULT, tags));
    if (!ai || !ai->inputName)
        return xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, XCHARSET_UTF8, XTAG_PART_CSTRING, base->defaultName,
                              XTAG_ERROR_RESULT, errorResult, XTAG_END);
    const std::string name = ai->inputName;
    std::string stem = name;
    std::string replacement;
    const TagItem* walk = tags;
    // The first matching pattern wins. Text before the semicolon is compared without regard to
    // case, and text after it is the replacement: ".sit;.x" turns "Games.SIT" into "Games.x".
    while (const TagItem* item = NextTagItem(&walk)) {
        const char* pattern = item->ti_Tag == XTAG_EXTENSION ? xad::tagPointer<const char>(item) : nullptr;
        if (!pattern)
            continue;
        const std::string p = pattern;
        const size_t semicolon = p.find(';');
        const std::string extension = p.substr(0, semicolon);
        // An extension as long as the whole name is refused, which keeps the stem from being empty
        // and the comparison inside the string. An empty extension, as in ";.out", matches any
        // non-empty name.
        if (extension.size() >= name.size()
            || strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) != 0)
            continue;
        stem = name.substr(0, name.size() - extension.size());
        replacement = semicolon == std::string::npos ? "" : p.substr(semicolon + 1);
        break;
    }
    // Separators are off before the replacement so that it joins the stem directly. Without a
    // match this is the unchanged name plus an empty part.
    return xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, XCHARSET_UTF8, XTAG_PART_CSTRING, stem.c_str(),
                          XTAG_ADD_SEPARATORS, 0, XTAG_PART_CSTRING, replacement.c_str(), XTAG_ERROR_RESULT,
                          errorResult, XTAG_END);
}
