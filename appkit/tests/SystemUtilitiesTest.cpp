/*
 * Feeds made-up system versions through the Gestalt provider and checks what the utilities derive
 * from them. The provider is global, so the test ends by clearing it.
 */
#include "VASystemUtilities.h"

#include "Gestalt.h"

#include <gtest/gtest.h>

#include <optional>

namespace {
// Clearing the low hex digit gives the major version, so 0x1049 becomes 0x1040; an empty gestalt
// stands for a failed query.
struct VersionCase {
    std::optional<unsigned long> gestalt;
    unsigned long full;
    int major;
    bool belowTiger;
};
}  // namespace

TEST(VASystemUtilities, MasksTheLastDigitAndReportsFailureAsOld)
{
    const VersionCase cases[] = {
        {0x1039, 0x1039, 0x1030, true},
        {0x1040, 0x1040, 0x1040, false},
        {0x1049, 0x1049, 0x1040, false},
        {0x1042, 0x1042, 0x1040, false},
        {std::nullopt, static_cast<unsigned long>(-1), -1, true},
    };
    for (const auto& c : cases) {
        Gestalt::setSystemVersionProvider([&] { return c.gestalt; });
        EXPECT_EQ(VASystemUtilities::systemFullVersion(), c.full);
        EXPECT_EQ(VASystemUtilities::systemMajorVersion(), c.major);
        EXPECT_EQ(VASystemUtilities::isBelowTiger(), c.belowTiger);
    }
    Gestalt::setSystemVersionProvider({});
    EXPECT_EQ(VASystemUtilities::systemMajorVersion(), 0x1040);
}
