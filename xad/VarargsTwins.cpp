// The varargs twins: each copies its tag, value pairs into a list and calls its A form.

#include "XadInternal.h"

// The arguments have to end with XTAG_END, as nothing else tells their number. Each value needs
// the C type of its tag's kind: uint64_t for sizes, a pointer for pointers and chains, a 32-bit
// integer otherwise. File handles are ints.
void* xadAllocObject(xadLibraryBase* base, uint32_t type, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, type);
    // After this the values are in the array, so the argument list can be closed before the call.
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadAllocObjectA(base, type, tags);
}

// A call without options still passes XTAG_END; the A form then gets a list of that one item.
void xadFreeObject(xadLibraryBase* base, void* object, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, object);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    xadFreeObjectA(base, object, tags);
}

xadClient* xadRecogFile(xadLibraryBase* base, uint64_t size, const void* buffer, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    // va_start takes the last named parameter, here buffer; it has to follow if the signature
    // changes.
    va_start(list, buffer);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadRecogFileA(base, size, buffer, tags);
}

// A size tag such as XTAG_IN_SIZE needs a cast here: a plain literal 100 is an int, while eight
// bytes are fetched.
int32_t xadGetInfo(xadLibraryBase* base, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadGetInfoA(base, ai, tags);
}

// The array lives in this frame and is gone once the call returns.
int32_t xadGetDiskInfo(xadLibraryBase* base, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadGetDiskInfoA(base, ai, tags);
}

// Tags keep their order and duplicates, so the A form sees them as they were written.
int32_t xadFileUnArc(xadLibraryBase* base, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadFileUnArcA(base, ai, tags);
}

int32_t xadDiskUnArc(xadLibraryBase* base, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadDiskUnArcA(base, ai, tags);
}

// Only what follows ai is read as tags; entry and ai are checked by the compiler as usual.
int32_t xadAddFileEntry(xadLibraryBase* base, xadFileInfo* entry, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadAddFileEntryA(base, entry, ai, tags);
}

int32_t xadAddDiskEntry(xadLibraryBase* base, xadDiskInfo* entry, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadAddDiskEntryA(base, entry, ai, tags);
}

// XTAG_CHAIN hands over a ready list and also ends the arguments, so no XTAG_END is needed after
// it.
int32_t xadGetHookAccess(xadLibraryBase* base, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadGetHookAccessA(base, ai, tags);
}

void xadFreeHookAccess(xadLibraryBase* base, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    xadFreeHookAccessA(base, ai, tags);
}

// size is a named parameter and is converted to 64 bits by the prototype, unlike a size given as a
// tag value.
int32_t xadHookTagAccess(xadLibraryBase* base, uint32_t command, uint64_t size, void* buffer, xadArchiveInfo* ai, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, ai);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadHookTagAccessA(base, command, size, buffer, ai, tags);
}

// Source tags such as XTAG_DATE_UNIX take an integer, but XTAG_GET_DATE_UNIX takes a pointer; the
// compiler cannot catch a mix-up.
int32_t xadConvertDates(xadLibraryBase* base, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, base);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadConvertDatesA(base, tags);
}

// The same split holds here: XTAG_PROT_UNIX takes an integer and XTAG_GET_PROT_UNIX a pointer.
int32_t xadConvertProtection(xadLibraryBase* base, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, base);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadConvertProtectionA(base, tags);
}

int32_t xadGetFilename(xadLibraryBase* base, uint32_t bufferSize, char* buffer, const char* path, const char* name, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, name);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadGetFilenameA(base, bufferSize, buffer, path, name, tags);
}

char* xadConvertName(xadLibraryBase* base, uint32_t charset, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, charset);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadConvertNameA(base, charset, tags);
}

char* xadGetDefaultName(xadLibraryBase* base, ...)
{
    TagItem tags[xad::kVarargsItems];
    va_list list;
    va_start(list, base);
    xad::tagsFromVarargs(tags, list);
    va_end(list);
    return xadGetDefaultNameA(base, tags);
}
