// Names and Finder comments of classic Mac entries.

#include "XadClients.h"
#include "XadInternal.h"

#include <cstring>
#include <string>

namespace {

// Names are kept whole as deep and as long as a destination could take them.
constexpr std::size_t kMaxLevels = 1024;
constexpr std::size_t kMaxBytes = 4096;

// A path without a slash is one level, so "a/b/c" counts as three. The loop ends at the
// terminating zero, which leaves bytes as the length without it. Both limits are inclusive: 4096
// bytes pass, 4097 do not.
bool withinLimits(const char* path)
{
    std::size_t levels = 1;
    std::size_t bytes = 0;
    for (; path[bytes]; ++bytes)
        levels += path[bytes] == '/';
    return levels <= kMaxLevels && bytes <= kMaxBytes;
}

}  // namespace

// Returns a new UTF-8 name block that the caller owns, or null when the conversion fails. If the
// path is cut, XFIF_PATH_CUT is or-ed into named, so a caller that assigns flags afterwards loses
// it.
char* MACname(xadLibraryBase* base, const xadFileInfo* parent, const uint8_t* name, uint32_t length, bool resource,
              xadFileInfo* named)
{
    std::string part(reinterpret_cast<const char*>(name), length);
    // A slash in a Mac name would add a path level, and a zero byte would end the C string early:
    // "a/b" becomes "a:b".
    for (char& c : part) {
        if (c == '/')
            c = ':';
        else if (c == '\0')
            c = '_';
    }
    if (part.empty() || part == ".")
        part = "_";
    else if (part == "..")
        part = "__";
    // Below a folder already cut, or where the whole path would outgrow the limits, the name is
    // the path's first folder, "..." and the entry's own name: no name grows with the depth.
    std::string head;
    // A parent that is already cut no longer holds the real path, so joining to it is not tried.
    if (parent && !(parent->flags & XFIF_PATH_CUT)) {
        // Tags act in order. Separators are switched off after the name so that the suffix joins
        // directly: "Folder" and "File" give "Folder/File.rsrc".
        const TagItem whole[] = {
            {XTAG_PART_NAME, xad::pointerData(parent->fileName)},
            {XTAG_CHARSET, XCHARSET_MAC_ROMAN},
            {XTAG_PART_LENGTH, part.size()},
            {XTAG_PART_CSTRING, xad::pointerData(part.c_str())},
            {XTAG_CHARSET, XCHARSET_HOST},
            {XTAG_ADD_SEPARATORS, 0},
            {resource ? XTAG_PART_CSTRING : XTAG_IGNORE, resource ? xad::pointerData(".rsrc") : 0},
            {XTAG_END, 0},
        };
        char* joined = xadConvertNameA(base, XCHARSET_UTF8, whole);
        if (!joined || withinLimits(joined))
            return joined;
        // The long name belongs to this function and is freed before the short one is built.
        xadFreeObjectA(base, joined, nullptr);
    }
    if (parent) {
        // The first component is the same in a cut and an uncut path, so a child of a cut folder
        // keeps the right head.
        const char* path = parent->fileName;
        head.assign(path, std::strcspn(path, "/"));
        if (named)
            named->flags |= XFIF_PATH_CUT;
    }
    // Without a parent the first three tags are ignored and the name stands alone. The ellipsis is
    // given as UTF-8 bytes, hence the UTF-8 charset before it.
    const TagItem tags[] = {
        {parent ? XTAG_CHARSET : XTAG_IGNORE, XCHARSET_UTF8},
        {parent ? XTAG_PART_CSTRING : XTAG_IGNORE, xad::pointerData(head.c_str())},
        {parent ? XTAG_PART_CSTRING : XTAG_IGNORE, xad::pointerData("\xE2\x80\xA6")},
        {XTAG_CHARSET, XCHARSET_MAC_ROMAN},
        {XTAG_PART_LENGTH, part.size()},
        {XTAG_PART_CSTRING, xad::pointerData(part.c_str())},
        {XTAG_CHARSET, XCHARSET_HOST},
        {XTAG_ADD_SEPARATORS, 0},
        {resource ? XTAG_PART_CSTRING : XTAG_IGNORE, resource ? xad::pointerData(".rsrc") : 0},
        {XTAG_END, 0},
    };
    return xadConvertNameA(base, XCHARSET_UTF8, tags);
}

// Called with a null out to learn the size, then again with a buffer of at least that size. The
// result counts the terminating zero; 0 means there is nothing to say.
uint32_t SITmakecomment(const uint8_t* typeAndCreator, uint16_t finderFlags, const uint8_t* comment,
                        uint32_t commentLength, char* out)
{
    bool nul = false;
    for (int i = 0; i < 8; ++i)
        nul |= typeAndCreator[i] == 0;
    // "TEXT/ttxt 0100" is 14 characters plus the zero, so 15; a comment adds a space and its own
    // length. Without a comment, zero flags together with a zero byte in type or creator give no
    // text.
    const uint32_t length = comment && commentLength ? 16 + commentLength : (!finderFlags && nul ? 0 : 15);
    if (!out || !length)
        return length;
    static const char* hex = "0123456789ABCDEF";
    char* p = out;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            *p++ = '/';
        *p++ = typeAndCreator[i] ? char(typeAndCreator[i]) : '?';
    }
    *p++ = ' ';
    // Shifts of 12, 8, 4 and 0 give four digits, highest first.
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = hex[(finderFlags >> shift) & 0xF];
    if (comment && commentLength) {
        *p++ = ' ';
        for (uint32_t i = 0; i < commentLength; ++i)
            *p++ = comment[i] ? char(comment[i]) : '_';
    }
    *p = '\0';
    return length;
}

namespace xad {

// Starts from 0 and takes the high bit first; PackIt_Out repeats the same step to carry a CRC
// across buffers.
uint16_t crc1021(const uint8_t* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = uint16_t((crc << 8) ^ xadCRC_1021_crctable[(crc >> 8) ^ data[i]]);
    return crc;
}

// commentLength includes the terminating zero, while the allocator adds one itself, hence the
// minus one: 15 asks for 14 and gets 15 bytes.
xadFileInfo* newMacEntry(xadLibraryBase* base, uint32_t commentLength, uint32_t privateSize)
{
    const TagItem tags[] = {{commentLength ? XTAG_COMMENT_SIZE : XTAG_IGNORE, commentLength ? commentLength - 1u : 0u},
                            {XTAG_PRIVATE_SIZE, privateSize},
                            {XTAG_END, 0}};
    return static_cast<xadFileInfo*>(xadAllocObjectA(base, XOBJ_FILE_INFO, tags));
}

// Modified comes before created, the reverse of their order in a PackIt header.
void setMacDates(xadLibraryBase*, xadFileInfo* entry, uint32_t modified, uint32_t created)
{
    dateFrom1904(modified, entry->modificationDate);
    dateFrom1904(created, entry->creationDate);
}

}  // namespace xad
