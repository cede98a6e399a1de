// Tag lists: chains, skipped items, repeated tags, and the varargs twins.

#include "TestClient.h"

#include <gtest/gtest.h>

#include <string>

using namespace xadtest;

namespace {

// Tag data is 64 bits wide; going through uintptr_t keeps the conversion valid where pointers are
// narrower.
uint64_t data(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// Takes over the name: the text is copied and the library's object freed, so the caller's pointer
// is dead afterwards. A null name turns into a text that fails the comparison instead of crashing
// it.
std::string nameOf(char* name)
{
    std::string s = name ? name : "(null)";
    xadFreeObjectA(testBase(), name, nullptr);
    return s;
}

}  // namespace

// Walks three linked lists with traps in them: items placed where a correct walk doesn't come, so
// that a wrong step shows up in the tags seen.
TEST(TagLists, ChainsAndIgnoredItemsAreWalkedThrough)
{
    // The item behind XTAG_END must stay unseen; 99 would betray a walk that ran on.
    const TagItem tail[] = {{XTAG_IGNORE, 0}, {XTAG_ENTRY_NUMBER, 3}, {XTAG_END, 0}, {XTAG_ENTRY_NUMBER, 99}};
    const TagItem middle[] = {{XTAG_IGNORE, 5}, {XTAG_IGNORE, 6}, {XTAG_CHAIN, data(tail)}};
    // A chain is a jump without a return: the second XTAG_OVERWRITE, behind it, is not visited.
    // For the same reason middle and head need no XTAG_END.
    const TagItem head[] = {{XTAG_OVERWRITE, 1}, {XTAG_CHAIN, data(middle)}, {XTAG_OVERWRITE, 2}};
    const TagItem* list = head;
    std::vector<uint32_t> seen;
    // NextTagItem moves the list pointer itself and leaves it null at the end, so a further call
    // has nothing to run into.
    while (const TagItem* item = NextTagItem(&list))
        seen.push_back(item->ti_Tag);
    EXPECT_EQ(seen, (std::vector<uint32_t>{XTAG_OVERWRITE, XTAG_ENTRY_NUMBER}));
    EXPECT_EQ(list, nullptr);

    // The answer is the address of the caller's own item, found two chains down, not of a copy.
    EXPECT_EQ(FindTagItem(XTAG_ENTRY_NUMBER, head), &tail[1]);
    // Ignored items stay hidden even from a search for their own tag.
    EXPECT_EQ(FindTagItem(XTAG_IGNORE, head), nullptr);
    EXPECT_EQ(GetTagData(XTAG_ENTRY_NUMBER, 7, head), 3u);
    // The second argument is the answer for an absent tag; a null list counts as an empty one.
    EXPECT_EQ(GetTagData(XTAG_KEEP_PARTIAL, 7, head), 7u);
    EXPECT_EQ(GetTagData(XTAG_KEEP_PARTIAL, 8, nullptr), 8u);

    // A chain to null ends the list, so the entry number behind it isn't found.
    const TagItem nullChain[] = {{XTAG_OVERWRITE, 1}, {XTAG_CHAIN, 0}, {XTAG_ENTRY_NUMBER, 1}};
    EXPECT_EQ(FindTagItem(XTAG_ENTRY_NUMBER, nullChain), nullptr);
    const TagItem* none = nullptr;
    EXPECT_EQ(NextTagItem(&none), nullptr);
}

// The repeated tag sits in a chained list, so the '+' found last has to win over the '-' across
// the jump.
TEST(TagLists, EngineFunctionsTakeTheLastOfARepeatedTag)
{
    char buffer[16];
    const TagItem more[] = {{XTAG_REPLACEMENT, '+'}, {XTAG_END, 0}};
    const TagItem list[] = {{XTAG_REPLACEMENT, '-'}, {XTAG_CHAIN, data(more)}};
    EXPECT_EQ(xadGetFilenameA(testBase(), sizeof buffer, buffer, "", "a:b", list), 0);
    EXPECT_STREQ(buffer, "a+b");
}

TEST(TagLists, VarargsTwinsKeepAtMost63Items)
{
    // 64 parts of one letter: the 64th pair gives way to the end of the list.
    const char* a = "a";
    // With separators switched off, each part that is kept adds exactly one letter, so the length
    // of the name counts the parts.
    char* name = xadConvertName(testBase(), XCHARSET_HOST, XTAG_ADD_SEPARATORS, 0,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a, XTAG_PART_CSTRING, a,
        XTAG_END);
    EXPECT_EQ(nameOf(name), std::string(62, 'a'));  // 63 items: the separator switch and 62 parts

    // A chain item ends the pairs: its list is the rest of the list.
    const TagItem rest[] = {{XTAG_PART_CSTRING, data("c")}, {XTAG_END, 0}};
    // Separators are on by default, hence the slash in the result. The pair behind the chain must
    // not show up in it.
    name = xadConvertName(testBase(), XCHARSET_HOST, XTAG_PART_CSTRING, "b", XTAG_CHAIN, rest, XTAG_PART_CSTRING,
                          "never", XTAG_END);
    EXPECT_EQ(nameOf(name), "b/c");
}

TEST(TagLists, VarargsKeepSizesAt64BitsAndPointersWhole)
{
    Info ai;
    static const char bytes[] = "0123456789";
    // More than 32 bits on purpose: cut to 32 bits, this size would read as 5.
    const uint64_t huge = (uint64_t(1) << 40) + 5;
    // The size claimed is far beyond the real array, so the test may read only from the few bytes
    // that exist.
    ASSERT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_MEMORY, bytes, XTAG_IN_SIZE, huge, XTAG_END), 0);
    EXPECT_EQ(ai->inputSize, huge);
    EXPECT_EQ(ai->inMemory, reinterpret_cast<const uint8_t*>(bytes));
    // The zeros provide the terminator that the comparison needs after a read of three bytes.
    char out[4] = {};
    EXPECT_EQ(xadHookAccess(testBase(), XAC_READ, 3, out, ai.get()), 0);
    EXPECT_STREQ(out, "012");
    xadFreeHookAccess(testBase(), ai.get(), XTAG_END);
    // Freeing the access clears the hook but not ai itself, which the Info object still owns.
    EXPECT_EQ(ai->inHook, nullptr);
}
