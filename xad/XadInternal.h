#pragma once
// Helpers shared inside the engine; not for clients or callers.

#include "XadEngine.h"

#include <cstdarg>

namespace xad {

// The file entry of an entry number, or nullptr; frees with the info.
xadFileInfo* findFileEntry(xadLibraryBase* base, xadArchiveInfo* ai, uint32_t number);
void freeFileIndex(xadLibraryBase* base, xadArchiveInfo* ai);

inline uint64_t tagData(const TagItem* item) { return item ? item->ti_Data : 0; }
template <typename T>
T* tagPointer(const TagItem* item)
{
    return item ? reinterpret_cast<T*>(static_cast<uintptr_t>(item->ti_Data)) : nullptr;
}
template <typename T>
uint64_t pointerData(T* pointer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}
inline int tagHandle(const TagItem* item) { return item ? int(uint32_t(item->ti_Data)) : -1; }

// The last item with this tag, since engine functions take the last of a repeated tag.
const TagItem* lastTag(uint32_t tag, const TagItem* list);
uint32_t countTags(uint32_t tag, const TagItem* list);
// The low 32 bits of the last item with this tag, or the default.
uint32_t lastData(uint32_t tag, uint32_t defaultValue, const TagItem* list);

// Up to 63 pairs of a varargs call, then XTAG_END.
inline constexpr int kVarargsItems = 64;
void tagsFromVarargs(TagItem* items, va_list args);

// Sends a hook command through the info's input or output request; the info's position
// follows the hook's.
int32_t inputCommand(xadArchiveInfo* ai, uint32_t command);
int32_t outputCommand(xadArchiveInfo* ai, uint32_t command);

// Moves a position by a signed distance within [0, limit]; false when it would leave it.
bool movePosition(uint64_t& position, int64_t distance, uint64_t limit);

// Stream bytes left in the input, less the skipped ranges ahead when skips count.
uint64_t inputLeft(const xadArchiveInfo* ai, bool skips);

// Unicode text of a Mac Roman byte.
char16_t macRomanToUnicode(uint8_t byte);

}  // namespace xad
