/*
 * Checks that ZipArchive.h compiles when included first, and that ZIP_SIZE_TYPE has 8 bytes.
 */
#include "ZipArchive.h"

#include <gtest/gtest.h>

TEST(Headers, Compile)
{
    EXPECT_EQ(sizeof(ZIP_SIZE_TYPE), 8u);
}
