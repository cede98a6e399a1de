// The rules the bridge keeps where the plain arithmetic of ids and sizes
// would go wrong.

#include "ArchiveExtensions.h"
#include "HCMBrowseIDLookup.h"
#include "HCMVolumeSize.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

TEST(BridgeRulesTest, AChosenIdBelongsToTheOneDocumentThatHoldsIt)
{
    // key -> the ids its tree holds
    const std::map<unsigned, std::set<std::uint32_t>> documents = {
        {1, {10000001, 10000002}},
        {2, {19990000, 20000005}},          // a synthesized folder below its block
        {3, {29999999, 30000000}},
        {430, {uint32_t(430ull * 10000000 % (1ull << 32))}},  // wrapped past 32 bits
        {5, {10000001 + 0}},                // collides with document 1
    };
    std::vector<unsigned> keys;
    for (const auto& [key, ids] : documents)
        keys.push_back(key);
    const std::function<bool(const unsigned&, std::uint32_t)> holds = [&](const unsigned& key, std::uint32_t id) {
        return documents.at(key).count(id) > 0;
    };
    struct Case {
        std::uint32_t id;
        std::optional<unsigned> holder;
    };
    const Case cases[] = {
        {10000002, 1u},
        {19990000, 2u},   // q = 1, yet document 2 holds it
        {29999999, 3u},   // an archive that runs into the next block
        {uint32_t(430ull * 10000000 % (1ull << 32)), 430u},
        {10000001, std::nullopt},  // held by two: nobody's
        {29006, std::nullopt},     // a host command
        {0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HCMBrowseIDLookup::holderOf<unsigned>(c.id, keys, holds), c.holder) << c.id;
}

TEST(BridgeRulesTest, VolumeSizesAndExtensions)
{
    EXPECT_EQ(HCMVolumeSize::bytes(2, 26952), 2147483648ull);
    EXPECT_EQ(HCMVolumeSize::bytes(3, 26950), 3072ull);
    EXPECT_EQ(HCMVolumeSize::bytes(5, 26951), 5242880ull);
    EXPECT_EQ(HCMVolumeSize::bytes(2147483647, 26952), 2147483647ull * 1073741824ull);
    EXPECT_EQ(HCMVolumeSize::bytes(-1, 26951), std::nullopt);

    EXPECT_EQ(HCMArchiveExtensions::documentTypeForExtension("z"), "UNIX Compressed File");
    EXPECT_EQ(HCMArchiveExtensions::documentTypeForExtension("DMGPART"), "Disk Image");
    EXPECT_EQ(HCMArchiveExtensions::documentTypeForExtension(""), "");
    EXPECT_FALSE(HCMArchiveExtensions::isArchiveExtension("txt"));
    EXPECT_EQ(HCMArchiveExtensions::extensionForDocumentType("GZIP Compressed File"), "tgz");
    EXPECT_EQ(HCMArchiveExtensions::extensionForDocumentType("RAR Archive"), "");
}

}  // namespace
