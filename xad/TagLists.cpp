// Walking tag lists: XTAG_IGNORE items are skipped, XTAG_CHAIN continues with another list,
// XTAG_END (or a null chain) ends it.

#include "XadInternal.h"

// Moves the caller's cursor past the item it returns. At the end the cursor becomes null, so
// calling again is harmless and still gives null.
const TagItem* NextTagItem(const TagItem** list)
{
    if (!list)
        return nullptr;
    while (const TagItem* item = *list) {
        switch (item->ti_Tag) {
        case XTAG_END:
            *list = nullptr;
            return nullptr;
        case XTAG_IGNORE:
            *list = item + 1;
            break;
        // Items after a chain in the same list are not visited.
        case XTAG_CHAIN:
            *list = xad::tagPointer<const TagItem>(item);
            break;
        default:
            *list = item + 1;
            return item;
        }
    }
    return nullptr;
}

// Gives the first match, where lastTag() gives the last. Control tags cannot be found, because
// NextTagItem consumes them.
const TagItem* FindTagItem(uint32_t tag, const TagItem* list)
{
    while (const TagItem* item = NextTagItem(&list))
        if (item->ti_Tag == tag)
            return item;
    return nullptr;
}

// Keeps only the low 32 bits of the value, so a size of 2^32 + 5 would come back as 5; use the
// item itself for sizes and pointers.
uint32_t GetTagData(uint32_t tag, uint32_t defaultValue, const TagItem* list)
{
    const TagItem* item = FindTagItem(tag, list);
    return item ? uint32_t(item->ti_Data) : defaultValue;
}

namespace xad {

const TagItem* lastTag(uint32_t tag, const TagItem* list)
{
    const TagItem* found = nullptr;
    while (const TagItem* item = NextTagItem(&list))
        if (item->ti_Tag == tag)
            found = item;
    return found;
}

uint32_t lastData(uint32_t tag, uint32_t defaultValue, const TagItem* list)
{
    const TagItem* item = lastTag(tag, list);
    return item ? uint32_t(item->ti_Data) : defaultValue;
}

uint32_t countTags(uint32_t tag, const TagItem* list)
{
    uint32_t count = 0;
    while (const TagItem* item = NextTagItem(&list))
        if (item->ti_Tag == tag)
            ++count;
    return count;
}

// Needs room for kVarargsItems items; one is kept for the end mark, and pairs beyond the rest are
// dropped.
void tagsFromVarargs(TagItem* items, va_list args)
{
    int n = 0;
    while (n < kVarargsItems - 1) {
        const uint32_t tag = va_arg(args, unsigned int);
        if (tag == XTAG_END)
            break;
        // The kind picks the C type to fetch. A wrong type would misread this value and could put
        // every later argument out of step.
        const uint32_t kind = tag & XTAG_KIND_MASK;
        uint64_t data;
        // Tested before the kind, which says pointer. The cast through uint32_t stores -1 as
        // 0xFFFFFFFF without sign extension.
        if (tag == XTAG_IN_FILE_HANDLE || tag == XTAG_OUT_FILE_HANDLE)
            data = uint32_t(va_arg(args, int));  // descriptors are ints, whatever their kind says
        else if (kind == XTAG_KIND_SIZE)
            data = va_arg(args, uint64_t);
        else if (kind == XTAG_KIND_POINTER || kind == XTAG_KIND_CHAIN)
            data = pointerData(va_arg(args, void*));
        else
            data = va_arg(args, unsigned int);
        items[n].ti_Tag = tag;
        items[n].ti_Data = data;
        ++n;
        if (tag == XTAG_CHAIN)
            break;  // the chained list is the rest of the list
    }
    items[n].ti_Tag = XTAG_END;
    items[n].ti_Data = 0;
}

}  // namespace xad
