/*
 * Checks the system version without a provider, with one that answers, with one that answers
 * nothing, and after an empty provider restores the default.
 */
#include "Gestalt.h"

#include <gtest/gtest.h>

TEST(Gestalt, DefaultsToTenFourNineAndTakesAnInjectedProvider)
{
    EXPECT_EQ(Gestalt::systemVersion(), 0x1049u);
    Gestalt::setSystemVersionProvider([] { return std::optional<unsigned long>(0x1039); });
    EXPECT_EQ(Gestalt::systemVersion(), 0x1039u);
    Gestalt::setSystemVersionProvider([] { return std::optional<unsigned long>(); });
    EXPECT_FALSE(Gestalt::systemVersion().has_value());
    Gestalt::setSystemVersionProvider({});
    EXPECT_EQ(Gestalt::systemVersion(), 0x1049u);
}
